package org.merolin.standin;

import java.util.ArrayList;
import java.util.List;

/** What native code called on the stand-ins, one "Class.method(args)" a line, in call order. */
public final class Calls {
  private static final List<String> calls = new ArrayList<>();

  private Calls() {}

  public static synchronized void record(String call) {
    calls.add(call);
  }

  /** Everything recorded since the last take, and forgets it. */
  public static synchronized String take() {
    String all = String.join("\n", calls);
    calls.clear();
    return all;
  }

  /** Runs a callback on a thread of its own, as Android does, and waits for it. */
  public static void onThreadOfItsOwn(Runnable callback) {
    Thread thread = new Thread(callback);
    thread.start();
    try {
      thread.join();
    } catch (InterruptedException interrupted) {
      Thread.currentThread().interrupt();
    }
  }
}
