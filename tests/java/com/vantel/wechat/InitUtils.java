package com.vantel.wechat;

import org.merolin.standin.CallLog;

public class InitUtils {
  private static boolean installed = true;

  public static void setInstalled(boolean is) {
    installed = is;
  }

  public static boolean checkInstalled() {
    CallLog.record("InitUtils", "checkInstalled");
    return installed;
  }

  public static void registerApp(android.content.Context context, String appid) {
    CallLog.record("InitUtils", "registerApp", context, appid);
  }
}
