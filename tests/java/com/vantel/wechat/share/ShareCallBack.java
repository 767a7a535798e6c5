package com.vantel.wechat.share;

public interface ShareCallBack {
  void OnShareEnd(String packageName);

  void OnLog(String msg);
}
