package com.vantel.nativepopup;

import android.content.Context;
import org.merolin.standin.Calls;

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
    Calls.record(
        "NativePopup.showConfirm2(" + String.join(",", "" + context, title, message, yes, no) + ")");
    for (int choice : choices) Calls.onThreadOfItsOwn(() -> proxy.onComfirmResult(choice));
  }
}
