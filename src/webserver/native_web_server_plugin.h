#pragma once

#include "webserver/native_entries.h"
#include "webserver/platform_plugin.h"

namespace merolin::webserver {

// The web server of the native library. Only the latest start is answered:
// an earlier one still unanswered is dropped, and with it the address of the
// server that the later start stopped.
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
