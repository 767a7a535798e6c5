package android.app;

import android.view.Display;
import android.view.WindowManager;

public class Activity extends android.content.Context {
  public WindowManager getWindowManager() {
    return () -> new Display();
  }
}
