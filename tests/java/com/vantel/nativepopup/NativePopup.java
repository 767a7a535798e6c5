package com.vantel.nativepopup;

import android.content.Context;
import org.merolin.standin.CallLog;

public final class NativePopup {
  /** The buttons the user presses, in order, each reported on a thread of its own. */
  public static int[] choices = {};

  /**
   * For a player run: the button pressed in each dialog in turn, from the
   * system property merolin.standin.popupAnswers ("1,0": the first dialog
   * gets 1, the second 0); once used up, every dialog gets {@code choices}.
   */
  private static final java.util.Queue<Integer> answers = new java.util.ArrayDeque<>();

  static {
    for (String answer : System.getProperty("merolin.standin.popupAnswers", "").split(",")) {
      if (!answer.isEmpty()) answers.add(Integer.parseInt(answer));
    }
  }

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
    Integer answer;
    synchronized (answers) {
      answer = answers.poll();
    }
    if (answer != null) {
      CallLog.onOwnThread(() -> proxy.onComfirmResult(answer));
      return;
    }
    for (int choice : choices) CallLog.onOwnThread(() -> proxy.onComfirmResult(choice));
  }
}
