package com.vantel.pushlib.nexosignal;

public interface PushCallback {
  void OnTokenComplete(String token);

  void OnTokenError(String error);

  void OnReceive(String message);
}
