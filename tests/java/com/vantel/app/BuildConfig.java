package com.vantel.app;

public final class BuildConfig {
  // Not final, so that tests can change it after the shell has read it.
  public static String CHANNEL_ID = "";

  private BuildConfig() {}

  public static void setChannel(String channel) {
    CHANNEL_ID = channel;
  }
}
