package android.os;

/** The device a test pretends to be. */
public class Build {
  public static String MANUFACTURER = "Vantel";
  public static String MODEL = "Tab 10";
  public static String DEVICE = "tab10";
  public static String HARDWARE = "arm64-v8a";

  public static class VERSION {
    public static String RELEASE = "13";
    public static int SDK_INT = 33;
  }
}
