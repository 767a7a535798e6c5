package com.vantel.core;

import android.content.Context;
import org.merolin.standin.Calls;

public final class PermissionUtils {
  private PermissionUtils() {}

  public static void toPermissionSetting(Context context) {
    Calls.record("PermissionUtils.toPermissionSetting(" + context + ")");
  }

  public static void toPushPermissionSetting(Context context) {
    Calls.record("PermissionUtils.toPushPermissionSetting(" + context + ")");
  }
}
