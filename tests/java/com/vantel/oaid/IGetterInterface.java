package com.vantel.oaid;

public interface IGetterInterface {
  void onOAIDGetComplete(String result);

  void onOAIDGetError(String error);
}
