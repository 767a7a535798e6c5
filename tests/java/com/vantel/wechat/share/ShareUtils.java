package com.vantel.wechat.share;

import org.merolin.standin.CallLog;

/** Records the share; the test fires its end from a thread of its own. */
public class ShareUtils {
  private static ShareCallBack callback;

  public static void registerShareCallBack(ShareCallBack back) {
    callback = back;
    CallLog.record("ShareUtils", "registerShareCallBack", back);
  }

  public static void ShareMiniProgram(
      String url,
      String userName,
      String path,
      boolean withShareTicket,
      int type,
      String title,
      String desc,
      String resPath) {
    CallLog.record(
        "ShareUtils",
        "ShareMiniProgram",
        url,
        userName,
        path,
        withShareTicket,
        type,
        title,
        desc,
        resPath);
  }

  public static void fireShareEnd(String packageName) {
    CallLog.onOwnThread(() -> callback.OnShareEnd(packageName));
  }

  public static void fireLog(String msg) {
    CallLog.onOwnThread(() -> callback.OnLog(msg));
  }
}
