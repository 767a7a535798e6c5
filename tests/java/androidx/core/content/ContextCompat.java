package androidx.core.content;

import android.content.Context;
import java.util.HashSet;
import java.util.Set;
import org.merolin.standin.CallLog;

public final class ContextCompat {
  private static final Set<String> granted = new HashSet<>();

  private ContextCompat() {}

  public static synchronized void grant(String permission) {
    granted.add(permission);
  }

  public static synchronized void revokeAll() {
    granted.clear();
  }

  public static synchronized int checkSelfPermission(Context context, String permission) {
    CallLog.record("ContextCompat", "checkSelfPermission", context, permission);
    return granted.contains(permission) ? 0 : -1;
  }
}
