package com.umeng;

import com.umeng.callback.NexoUmengOneKeyLoadCallBack;
import org.merolin.standin.CallLog;

/** Records the calls; the test fires the SDK's outcomes from a thread of their own. */
public class OneKeyLoginAPI {
  private static boolean canLogin = true;
  private static NexoUmengOneKeyLoadCallBack callback;

  public OneKeyLoginAPI() {
    CallLog.record("OneKeyLoginAPI", "<init>");
  }

  public boolean canlogin() {
    CallLog.record("OneKeyLoginAPI", "canlogin");
    return canLogin;
  }

  public void warmUpOneKeyLogin(android.content.Context context, NexoUmengOneKeyLoadCallBack back) {
    callback = back;
    CallLog.record("OneKeyLoginAPI", "warmUpOneKeyLogin", context, back);
  }

  public void oneKeyLogin() {
    CallLog.record("OneKeyLoginAPI", "oneKeyLogin");
  }

  public static void setCanLogin(boolean can) {
    canLogin = can;
  }

  public static void fireSuccess(String token) {
    CallLog.onOwnThread(() -> callback.onTokenSuccess(token));
  }

  public static void fireFailed(int code, String reason) {
    CallLog.onOwnThread(() -> callback.onTokenFailed(code, reason));
  }

  public static void fireOther(int code) {
    CallLog.onOwnThread(() -> callback.onOtherMethod(code));
  }
}
