package com.umeng.callback;

public interface NexoUmengOneKeyLoadCallBack {
  void onTokenSuccess(String token);

  void onTokenFailed(int errorCode, String reason);

  void onOtherMethod(int code);
}
