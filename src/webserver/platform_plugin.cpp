#include "webserver/platform_plugin.h"

#include <atomic>

#include "platform/log/app_log.h"
#include "update/native_unzip_plugin.h"
#include "webserver/native_web_server_plugin.h"

namespace merolin::webserver {
namespace {

std::atomic<bool> isRegisterLog{false};
std::mutex serverMutex;
ServerOpenResult ServerResult;  // guarded by serverMutex

extern "C" void WriteNativeLog(const char* line) { platform::AppLog::Info(line ? line : ""); }

}  // namespace

void NativeLogHelper::Register(platform::NativeLibrary& library) {
  if (isRegisterLog.exchange(true)) return;
  library.Get<void (*)(void (*)(const char*))>("quillon_bind_log")(&WriteNativeLog);
}

bool NativeLogHelper::IsRegisterLog() { return isRegisterLog.load(); }

platform::NativeLibrary& PlatformPlugin::Native() {
  static auto* library = new platform::NativeLibrary("quillon");
  return *library;
}

IWebServer& PlatformPlugin::WebServer() {
  static auto* server = new NativeWebServerPlugin(Native());
  return *server;
}

update::IUnZip& PlatformPlugin::UnZip() {
  static auto* unzip = [] {
    NativeLogHelper::Register(Native());
    return new update::NativeUnzipPlugin(
        Native().Get<update::NativeUnzipPlugin::UnZipEntry>("un_zip"));
  }();
  return *unzip;
}

NativeWebServerPlugin::NativeWebServerPlugin(platform::NativeLibrary& library) : library_(library) {
  NativeLogHelper::Register(library_);
}

void NativeWebServerPlugin::StartServer(const std::string& path, platform::SceneObject*,
                                        ServerOpenResult result) {
  {
    std::lock_guard lock(serverMutex);
    ServerResult = std::move(result);
  }
  library_.Get<void (*)(const char*, void (*)(const char*))>("start_web_server")(
      path.c_str(), &NativeWebServerPlugin::OnServerResult);
}

void NativeWebServerPlugin::StopServer() { library_.Get<void (*)()>("stop_web_server")(); }

void NativeWebServerPlugin::OnServerResult(const char* domain) {
  ServerOpenResult pending;
  {
    std::lock_guard lock(serverMutex);
    pending = std::exchange(ServerResult, nullptr);
  }
  if (pending) pending(domain ? domain : "");
}

}  // namespace merolin::webserver
