package com.vantel.core;

import android.content.Context;
import androidx.core.content.ContextCompat;
import org.merolin.shell.PermissionCallback;
import org.merolin.standin.CallLog;

public final class PermissionUtils {
  /** What the user answers to the next request: "grant", "deny" or "never". */
  public static String answer = "deny";

  private PermissionUtils() {}

  public static void setAnswer(String next) {
    answer = next;
  }

  public static void toPermissionSetting(Context context) {
    CallLog.record("PermissionUtils", "toPermissionSetting", context);
  }

  public static void toPushPermissionSetting(Context context) {
    CallLog.record("PermissionUtils", "toPushPermissionSetting", context);
  }

  public static void requestPermission(
      Context context, String permission, PermissionCallback callback) {
    CallLog.record("PermissionUtils", "requestPermission", context, permission);
    String given = answer;
    CallLog.onOwnThread(
        () -> {
          switch (given) {
            case "grant":
              ContextCompat.grant(permission);
              callback.onPermissionGranted(permission);
              break;
            case "never":
              callback.onPermissionDeniedForGood(permission);
              break;
            default:
              callback.onPermissionDenied(permission);
              break;
          }
        });
  }
}
