#pragma once

#include <jni.h>

#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/android/callback_support.h"
#include "platform/android/jni_proxy.h"

namespace merolin::platform::android {

// A proxy handed to Android for a single answer (a dialog's choice, a
// permission's outcome, an identifier). Android may keep the object as long
// as it likes; the proxy stays alive until its first answer reaches the main
// thread, later answers are dropped. One that never answers is kept for the
// process, as its request never completes.
class OneShotProxy {
 public:
  // Runs on Android's thread: turns a call into the work the main thread
  // does for it, made of copies only; empty for a call that is no answer.
  using Answer =
      std::function<std::function<void()>(std::string_view method, const std::vector<jni::Value>&)>;

  OneShotProxy(std::string_view interfaceName, Answer answer);

  jobject get() const;
  template <jni::FixedString Interface>
  jni::Object<Interface> As() const {
    return {get()};
  }

  // The request failed before Android took it: answers already on their way
  // are dropped with the proxy.
  void Abandon();

 private:
  struct State;
  std::shared_ptr<State> state_;
};

}  // namespace merolin::platform::android
