package com.vantel.app;

/** The player's activity: the shell reads only the running one. */
public class MainActivity extends android.app.Activity {
  public static android.app.Activity currentActivity = new MainActivity();
}
