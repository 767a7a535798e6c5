package org.merolin.standin;

/**
 * Stands in for the app's companion classes: records what native code calls
 * and calls back through interfaces from threads of its own, as Android does.
 */
public class Recorder {
  public interface Listener {
    void onEvent(String text, int code, long big, boolean flag, double ratio);

    int score(String who);

    boolean ready();
  }

  public static String lastCall = "";
  public static int counter = 41;
  public static long big = 1L << 40;
  public static boolean enabled = true;
  public static final String CHANNEL_ID = "渠道-😀";
  public static Recorder instance = new Recorder("main");
  public static Recorder nobody = null;

  private static Thread lastThread;
  private final String name;

  public Recorder(String name) {
    this.name = name;
  }

  public static boolean check(String text, int number) {
    lastCall = "check(" + text + "," + number + ")";
    return number > 0;
  }

  public static String echo(String text) {
    return text;
  }

  public static int length(String text) {
    return text.length();
  }

  public static long sum(long a, int b, short c, byte d) {
    return a + b + c + d;
  }

  public static double scale(double value, float by) {
    return value * by;
  }

  public static String join(String[] items, char separator) {
    return String.join(String.valueOf(separator), items);
  }

  public static int add(int a, int b) {
    return a + b;
  }

  public static void fail(String message) {
    throw new IllegalStateException(message);
  }

  public static String nameOf(Object object) {
    return object == null ? "null" : object.getClass().getName();
  }

  public String greet(String who) {
    lastCall = name + ".greet(" + who + ")";
    return name + ":" + who;
  }

  // The identity of the calling thread, remembered for stillAlive().
  public static int touch() {
    lastThread = Thread.currentThread();
    return System.identityHashCode(lastThread);
  }

  public static boolean stillAlive() {
    return lastThread.isAlive();
  }

  public static void callFromThread(Listener listener, String text) throws InterruptedException {
    Thread thread = new Thread(() -> listener.onEvent(text, 7, 1L << 40, true, 0.5));
    thread.start();
    thread.join();
  }

  public static int score(Listener listener, String who) {
    return listener.score(who);
  }

  public static boolean ready(Listener listener) {
    return listener.ready();
  }

  public static String objectMethods(Object proxy, Object other) {
    return proxy.equals(proxy)
        + "," + proxy.equals(other)
        + "," + (proxy.hashCode() == System.identityHashCode(proxy))
        + "," + proxy;
  }

  // A method whose pure cost the benchmark compares with the raw call.
  public static int ping(int value) {
    return value + 1;
  }

  public static int pingThrough(Listener listener, int value) {
    return listener.score("") + value;
  }

  public static native int pingNative(int value);

  public static int pingRaw(int value) {
    return pingNative(value);
  }

  // The proxy mechanism written by hand, with one raw native behind it.
  private static native Object invokeRaw(String method, Object[] args);

  public static Listener rawListener() {
    return (Listener)
        java.lang.reflect.Proxy.newProxyInstance(
            Listener.class.getClassLoader(),
            new Class<?>[] {Listener.class},
            (proxy, method, args) -> invokeRaw(method.getName(), args));
  }
}
