package org.merolin.shell;

/**
 * How the app tells the shell what the user answered to a runtime permission request. Implemented
 * in native code; call it on any thread.
 */
public interface PermissionCallback {
  void onPermissionGranted(String permission);

  void onPermissionDenied(String permission);

  /** Denied with "don't ask again": the system shows no dialog for it any more. */
  void onPermissionDeniedForGood(String permission);
}
