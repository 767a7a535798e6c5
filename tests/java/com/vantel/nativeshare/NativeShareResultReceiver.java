package com.vantel.nativeshare;

public interface NativeShareResultReceiver {
  void OnShareCompleted(int result, String shareTarget);

  boolean HasManagedCallback();
}
