package androidx.core.app;

import android.content.Context;
import org.merolin.standin.CallLog;

public final class NotificationManagerCompat {
  public static boolean enabled = false;

  private NotificationManagerCompat() {}

  public static void setEnabled(boolean allowed) {
    enabled = allowed;
  }

  public static NotificationManagerCompat from(Context context) {
    CallLog.record("NotificationManagerCompat", "from", context);
    return new NotificationManagerCompat();
  }

  public boolean areNotificationsEnabled() {
    return enabled;
  }
}
