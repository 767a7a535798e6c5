#pragma once

#include "webserver/native_entries.h"
#include "webserver/platform_plugin.h"

namespace merolin::webserver {

// The web server of the native library. At most one start is answered: a
// later start replaces the pending callback of an earlier one.
class NativeWebServerPlugin final : public IWebServer {
 public:
  explicit NativeWebServerPlugin(const NativeEntries& native);

  void StartServer(const std::string& path, platform::SceneObject* go,
                   ServerOpenResult result) override;
  void StopServer() override;

 private:
  static void OnServerResult(const char* domain);

  NativeEntries native_;
};

}  // namespace merolin::webserver
