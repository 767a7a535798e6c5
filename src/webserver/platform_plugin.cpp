#include "webserver/platform_plugin.h"

#include <atomic>
#include <mutex>

#include "platform/log/app_log.h"
#include "platform/native_library.h"
#include "webserver/native_entries.h"
#include "webserver/native_unzip_plugin.h"
#include "webserver/native_web_server_plugin.h"

namespace merolin::webserver {
namespace {

std::mutex logMutex;
std::atomic<bool> isRegisterLog{false};  // written under logMutex
std::mutex serverMutex;
ServerOpenResult ServerResult;  // guarded by serverMutex

extern "C" void WriteNativeLog(const char* line) { platform::AppLog::Info(line ? line : ""); }

void SetServerResult(ServerOpenResult result) {
  std::lock_guard lock(serverMutex);
  ServerResult = std::move(result);
}

}  // namespace

NativeEntries NativeEntries::Load(const std::string& name) {
  const platform::NativeLibrary library(name);
  // Braces run left to right: the first entry point missing is the one named.
  return {library.Get<StartWebServer>("start_web_server"),
          library.Get<StopWebServer>("stop_web_server"), library.Get<BindLog>("quillon_bind_log"),
          library.Get<NativeUnzipPlugin::UnZipEntry>("un_zip")};
}

void NativeLogHelper::Register(const NativeEntries& native) {
  std::lock_guard lock(logMutex);
  if (isRegisterLog) return;
  native.bindLog(&WriteNativeLog);
  isRegisterLog = true;
}

bool NativeLogHelper::IsRegisterLog() { return isRegisterLog.load(); }

const NativeEntries& PlatformPlugin::Native() {
  static const NativeEntries entries = NativeEntries::Load("quillon");
  return entries;
}

IWebServer& PlatformPlugin::WebServer() {
  static auto* server = new NativeWebServerPlugin(Native());
  return *server;
}

services::IUnZip& PlatformPlugin::UnZip() {
  static auto* unzip = [] {
    NativeLogHelper::Register(Native());
    return new NativeUnzipPlugin(Native().unZip);
  }();
  return *unzip;
}

NativeWebServerPlugin::NativeWebServerPlugin(const NativeEntries& native) : native_(native) {
  NativeLogHelper::Register(native_);
}

void NativeWebServerPlugin::StartServer(const std::string& path, platform::SceneObject*,
                                        ServerOpenResult result) {
  // The library answers a start it has not answered yet while it stops that
  // server. Stopping here, with nothing pending, drops that answer: it names
  // a server about to go, and must not reach this start's callback.
  SetServerResult(nullptr);
  native_.stopWebServer();
  SetServerResult(std::move(result));
  native_.startWebServer(path.c_str(), &NativeWebServerPlugin::OnServerResult);
}

void NativeWebServerPlugin::StopServer() { native_.stopWebServer(); }

void NativeWebServerPlugin::OnServerResult(const char* domain) {
  ServerOpenResult pending;
  {
    std::lock_guard lock(serverMutex);
    pending = std::exchange(ServerResult, nullptr);
  }
  if (pending) pending(domain ? domain : "");
}

}  // namespace merolin::webserver
