// ALSA prints its own errors to stderr: on a machine without a sound card,
// every time SDL's ALSA backend looks for a device, a dozen "cannot find card"
// lines land among the app's output. They are diagnostics of the sound
// library, so they go to the app log at debug level instead.
//
// The library is looked up at run time (SDL loads it that way too), so the
// build needs no ALSA headers, and a machine without it simply has nothing to
// route. The handler is installed while the program loads, before any thread
// can open a sound device.

#include <dlfcn.h>

#include <cstdarg>
#include <cstdio>
#include <string>
#include <vector>

#include "platform/log/app_log.h"

namespace merolin::platform {
namespace {

using ErrorHandler = void (*)(const char* file, int line, const char* function, int err,
                              const char* format, ...);
using SetErrorHandler = int (*)(ErrorHandler handler);
using ErrorText = const char* (*)(int err);

ErrorText errorText = nullptr;

std::string Formatted(const char* format, std::va_list arguments) {
  std::va_list measuring;
  va_copy(measuring, arguments);
  int size = std::vsnprintf(nullptr, 0, format, measuring);
  va_end(measuring);
  if (size <= 0) return {};
  std::vector<char> text(static_cast<std::size_t>(size) + 1);
  std::vsnprintf(text.data(), text.size(), format, arguments);
  return std::string(text.data(), static_cast<std::size_t>(size));
}

// The same words ALSA's own handler prints, on one log line.
void LogAlsaError(const char* file, int line, const char* function, int err, const char* format,
                  ...) {
  std::string text = "ALSA lib " + std::string(file ? file : "?") + ":" + std::to_string(line) +
                     ":(" + (function ? function : "?") + ") ";
  if (format) {
    std::va_list arguments;
    va_start(arguments, format);
    text += Formatted(format, arguments);
    va_end(arguments);
  }
  if (err != 0 && errorText) text += std::string(": ") + errorText(err);
  AppLog::Debug(text);
}

// Kept loaded for good: the library calls the handler for as long as it lives.
bool RouteAlsaErrorsToLog() {
  void* library = dlopen("libasound.so.2", RTLD_NOW | RTLD_LOCAL);
  if (!library) return false;
  auto setHandler = reinterpret_cast<SetErrorHandler>(dlsym(library, "snd_lib_error_set_handler"));
  errorText = reinterpret_cast<ErrorText>(dlsym(library, "snd_strerror"));
  return setHandler && setHandler(&LogAlsaError) == 0;
}

[[maybe_unused]] const bool routed = RouteAlsaErrorsToLog();

}  // namespace
}  // namespace merolin::platform
