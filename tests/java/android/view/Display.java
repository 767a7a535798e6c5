package android.view;

import android.util.DisplayMetrics;

/** The display a test pretends to have: a 10-inch 4:3 tablet unless set otherwise. */
public class Display {
  public static int widthPixels = 2048;
  public static int heightPixels = 1536;
  public static float xdpi = 256;
  public static float ydpi = 256;

  public static void set(int width, int height, float x, float y) {
    widthPixels = width;
    heightPixels = height;
    xdpi = x;
    ydpi = y;
  }

  public void getMetrics(DisplayMetrics out) {
    org.merolin.standin.CallLog.record("Display", "getMetrics", out);
    out.widthPixels = widthPixels;
    out.heightPixels = heightPixels;
    out.xdpi = xdpi;
    out.ydpi = ydpi;
  }
}
