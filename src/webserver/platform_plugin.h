#pragma once

#include <functional>
#include <memory>
#include <string>

#include "platform/runtime/scene_object.h"

namespace merolin::services {
class IUnZip;
}

namespace merolin::webserver {

struct NativeEntries;

// Receives the base address at which the server answers, "http://127.0.0.1:PORT";
// or, from a server that could not start, "error: " and the reason, which
// never starts with "http://".
using ServerOpenResult = std::function<void(const std::string& domain)>;

class IWebServer {
 public:
  virtual ~IWebServer() = default;
  // `path` ends with "/"; `go` owns the server (unused by the native one).
  virtual void StartServer(const std::string& path, platform::SceneObject* go,
                           ServerOpenResult result) = 0;
  virtual void StopServer() = 0;
};

// Binds the native library's log output to the app log, once.
class NativeLogHelper {
 public:
  static void Register(const NativeEntries& native);
  // Whether a library has taken the binding.
  static bool IsRegisterLog();
};

// The process-wide provider of the native web server and unzip components.
class PlatformPlugin {
 public:
  static IWebServer& WebServer();
  static services::IUnZip& UnZip();
  // The native library both components use, loaded on first use; throws
  // when it or one of its entry points is missing.
  static const NativeEntries& Native();
};

}  // namespace merolin::webserver
