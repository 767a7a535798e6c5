package org.merolin.standin;

import java.util.ArrayList;
import java.util.Arrays;
import java.util.List;

/**
 * What native code called on the companion stand-ins, one line per call:
 * "Class.method(arg,arg)". Objects are written by their class name, arrays
 * as [a|b]. A stand-in method throws when its name is in {@code failing}.
 * With the system property merolin.standin.echo set, each call is also
 * printed to stderr.
 */
public final class CallLog {
  private static final List<String> calls = new ArrayList<>();
  private static String failing = "";

  private CallLog() {}

  public static synchronized void record(String cls, String method, Object... args) {
    StringBuilder line = new StringBuilder(cls).append('.').append(method).append('(');
    for (int i = 0; i < args.length; ++i) {
      if (i > 0) line.append(',');
      line.append(describe(args[i]));
    }
    String call = line.append(')').toString();
    calls.add(call);
    // A player run over the stand-ins shows what it called.
    if (Boolean.getBoolean("merolin.standin.echo")) System.err.println("standin: " + call);
    if (failing.equals(method)) throw new IllegalStateException(method + " refused");
  }

  private static String describe(Object arg) {
    if (arg == null) return "null";
    if (arg instanceof String || arg instanceof Number || arg instanceof Boolean) {
      return arg.toString();
    }
    if (arg instanceof String[]) return "[" + String.join("|", (String[]) arg) + "]";
    if (java.lang.reflect.Proxy.isProxyClass(arg.getClass())) {
      return Arrays.toString(arg.getClass().getInterfaces());
    }
    return arg.getClass().getName();
  }

  /** The calls since the last take, one a line, and forgets them. */
  public static synchronized String take() {
    String all = String.join("\n", calls);
    calls.clear();
    return all;
  }

  public static synchronized void failOn(String method) {
    failing = method;
  }

  /** Runs {@code work} on a thread of its own and waits for it, as Android calls back. */
  public static void onOwnThread(Runnable work) {
    Thread thread = new Thread(work);
    thread.start();
    try {
      thread.join();
    } catch (InterruptedException e) {
      Thread.currentThread().interrupt();
    }
  }
}
