package com.vantel.webview;

import android.content.Context;
import org.merolin.standin.CallLog;

public final class WebViewUserAgent {
  private WebViewUserAgent() {}

  public static String getUserAgent(Context context) {
    CallLog.record("WebViewUserAgent", "getUserAgent", context);
    return "Mozilla/5.0 (Linux; Android 13; Tab 10 Build/TQ3A; wv) AppleWebKit/537.36"
        + " (KHTML, like Gecko) Version/4.0 Chrome/120.0 Safari/537.36";
  }
}
