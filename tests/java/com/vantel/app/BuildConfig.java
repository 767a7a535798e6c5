package com.vantel.app;

public final class BuildConfig {
  // Not final, so that tests can change it after the shell has read it.
  // A player run names it in the system property merolin.standin.channel.
  public static String CHANNEL_ID = System.getProperty("merolin.standin.channel", "");

  private BuildConfig() {}

  public static void setChannel(String channel) {
    CHANNEL_ID = channel;
  }
}
