package com.vantel.oaid;

import android.content.Context;
import org.merolin.standin.CallLog;

public final class OAIDMediator {
  /**
   * The reports the next request gets, in order, each on a thread of its own: "ok:ID" or
   * "error:TEXT". "throw" makes the request itself fail.
   */
  public static String[] replies = {};

  private OAIDMediator() {}

  public static void setReplies(String[] next) {
    replies = next;
  }

  public static void getDeviceIdentifier(Context context, IGetterInterface getter) {
    CallLog.record("OAIDMediator", "getDeviceIdentifier", context);
    for (String reply : replies) {
      if (reply.equals("throw")) throw new IllegalStateException("no provider");
      CallLog.onOwnThread(
          () -> {
            if (reply.startsWith("ok:")) {
              getter.onOAIDGetComplete(reply.substring(3));
            } else {
              getter.onOAIDGetError(reply.substring(6));
            }
          });
    }
  }
}
