package com.vantel.wechat.login;

public interface WXLoginCallback {
  void OnInitFail();

  void OnNotInstalled();

  void OnLogin(int errCode, String code);

  void OnLog(String msg);
}
