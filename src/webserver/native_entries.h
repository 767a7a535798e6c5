#pragma once

#include <string>

#include "webserver/native_unzip_plugin.h"

namespace merolin::webserver {

// The entry points of the native plugin library that the shell calls, all
// looked up when the library is loaded: a library lacking one fails there,
// naming it, and not at its first use (a missing stop at the first restart).
struct NativeEntries {
  using StartWebServer = void (*)(const char* path, void (*result)(const char* domain));
  using StopWebServer = void (*)();
  using BindLog = void (*)(void (*log)(const char* line));

  // Loads the library `name`; throws std::runtime_error naming the library,
  // or the first entry point it lacks.
  static NativeEntries Load(const std::string& name);

  StartWebServer startWebServer;
  StopWebServer stopWebServer;
  BindLog bindLog;
  NativeUnzipPlugin::UnZipEntry unZip;
};

}  // namespace merolin::webserver
