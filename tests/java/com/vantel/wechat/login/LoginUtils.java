package com.vantel.wechat.login;

import org.merolin.standin.CallLog;

/** Records the login; the test fires WeChat's answers from a thread of their own. */
public class LoginUtils {
  private static WXLoginCallback callback;

  public static void login(WXLoginCallback back) {
    callback = back;
    CallLog.record("LoginUtils", "login", back);
  }

  public static void fireInitFail() {
    CallLog.onOwnThread(() -> callback.OnInitFail());
  }

  public static void fireNotInstalled() {
    CallLog.onOwnThread(() -> callback.OnNotInstalled());
  }

  public static void fireLogin(int errCode, String code) {
    CallLog.onOwnThread(() -> callback.OnLogin(errCode, code));
  }

  public static void fireLog(String msg) {
    CallLog.onOwnThread(() -> callback.OnLog(msg));
  }
}
