package com.vantel.nativepopup;

import android.content.Context;
import org.merolin.standin.CallLog;

public final class NativePopup {
  /** The buttons the user presses, in order, each reported on a thread of its own. */
  public static int[] choices = {};

  private NativePopup() {}

  public static void setChoices(String next) {
    choices =
        next.isEmpty()
            ? new int[0]
            : java.util.Arrays.stream(next.split(",")).mapToInt(Integer::parseInt).toArray();
  }

  public static void showConfirm2(
      Context context, String title, String message, String yes, String no, PopupCallBack proxy) {
    CallLog.record("NativePopup", "showConfirm2", context, title, message, yes, no);
    for (int choice : choices) CallLog.onOwnThread(() -> proxy.onComfirmResult(choice));
  }
}
