package com.vantel.nativepopup;

public interface PopupCallBack {
  void onComfirmResult(int result);
}
