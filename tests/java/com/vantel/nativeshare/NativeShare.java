package com.vantel.nativeshare;

import org.merolin.standin.CallLog;

/** Records the share; the test makes Android's reports from a thread of their own. */
public class NativeShare {
  private static NativeShareResultReceiver receiver;

  public static void Share(
      android.content.Context context,
      NativeShareResultReceiver back,
      String[] targetPackages,
      String[] targetClasses,
      String[] files,
      String[] mimes,
      String[] emailRecipients,
      String subject,
      String text,
      String title) {
    receiver = back;
    CallLog.record(
        "NativeShare",
        "Share",
        context,
        back,
        targetPackages,
        targetClasses,
        files,
        mimes,
        emailRecipients,
        subject,
        text,
        title);
  }

  public static void fireCompleted(int result, String shareTarget) {
    CallLog.onOwnThread(() -> receiver.OnShareCompleted(result, shareTarget));
  }

  public static boolean managed() {
    boolean[] answer = new boolean[1];
    CallLog.onOwnThread(() -> answer[0] = receiver.HasManagedCallback());
    return answer[0];
  }
}
