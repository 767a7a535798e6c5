#pragma once

#include <string>

#include "bridge/base_handler.h"
#include "bridge/base_method.h"
#include "framework/async/task.h"

namespace merolin::bridge {

// The switch of the server environment: the configuration of another
// environment among the built-in files becomes the persistent one, and the
// app closes so that the next start runs against it.

struct NativeSetEnvMethod : BaseMethod {
  std::string env;
  MEROLIN_RECORD_EXTENDS(NativeSetEnvMethod, BaseMethod, env)
};

class NativeSetEnvHandler final : public BaseHandler {
 public:
  void HandleAsync(platform::WebViewObject* object, const std::string& msg) override;

  // Replaces the persistent configuration with that of `env` (one of the
  // built-in environments), keeping the built-in build number so the next
  // start keeps the file instead of reinstalling the built-in package. Fails
  // before writing anything when a built-in file is missing.
  static ravix::Task<void> ApplyConfig(std::string env);

 private:
  static ravix::Task<void> Switch(std::string msg);
};

}  // namespace merolin::bridge
