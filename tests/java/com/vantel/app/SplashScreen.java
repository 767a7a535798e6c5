package com.vantel.app;

import org.merolin.standin.CallLog;

/** The player's launch picture. */
public final class SplashScreen {
  private static final SplashScreen instance = new SplashScreen();

  private SplashScreen() {}

  public static SplashScreen getInstance() {
    CallLog.record("SplashScreen", "getInstance");
    return instance;
  }

  public void onHideSplash() {
    CallLog.record("SplashScreen", "onHideSplash");
  }
}
