package com.vantel.pushlib;

import android.content.Context;
import com.vantel.pushlib.nexosignal.PushCallback;
import org.merolin.standin.CallLog;

public final class PushManager {
  public static PushManager Instance = new PushManager();
  public static int Platform = 2;

  private PushCallback callback;
  private String waiting = "";

  private PushManager() {}

  /** A push whose notification the user opens: handed out once by GetData. */
  public static synchronized void setWaiting(String payload) {
    Instance.waiting = payload;
  }

  /** "token", "error" or "receive" with its text, on a thread of its own. */
  public static void report(String kind, String text) {
    PushCallback target = Instance.callback;
    CallLog.onOwnThread(
        () -> {
          switch (kind) {
            case "token":
              target.OnTokenComplete(text);
              break;
            case "error":
              target.OnTokenError(text);
              break;
            default:
              target.OnReceive(text);
              break;
          }
        });
  }

  public void NexoSetPushCallback(PushCallback next) {
    CallLog.record("PushManager", "NexoSetPushCallback", next);
    callback = next;
  }

  public void Register(Context context) {
    CallLog.record("PushManager", "Register", context);
    // For a player run: the token the environment names arrives as a
    // device's would, on a thread of its own. Not a system property: the VM
    // echoes JAVA_TOOL_OPTIONS into the log, and a token must not be there.
    String token = System.getenv("MEROLIN_STANDIN_PUSH_TOKEN");
    if (token != null) report("token", token);
  }

  public String GetData(Context context) {
    synchronized (PushManager.class) {
      CallLog.record("PushManager", "GetData", context);
      String payload = waiting;
      waiting = "";
      return payload;
    }
  }
}
