#include "platform/system/url_opener.h"

#include <gio/gio.h>

#include <atomic>
#include <string>

#include "platform/log/app_log.h"

namespace merolin::platform {
namespace {

std::atomic<UrlOpener::Mode> mode{UrlOpener::Mode::Desktop};

// GLib reports failures through a GError out-parameter the caller owns.
class GlibError {
 public:
  GlibError() = default;
  ~GlibError() {
    if (error_) g_error_free(error_);
  }
  GlibError(const GlibError&) = delete;
  GlibError& operator=(const GlibError&) = delete;

  GError** Out() { return &error_; }
  std::string Message() const { return error_ ? error_->message : "unknown error"; }

 private:
  GError* error_ = nullptr;
};

bool Refuse(const std::string& url, const std::string& why) {
  AppLog::Error("OpenURL: cannot open " + url + ": " + why);
  return false;
}

}  // namespace

void UrlOpener::SetMode(Mode newMode) { mode.store(newMode); }

bool UrlOpener::Open(std::string_view url) {
  std::string address(url);
  // GLib reads C strings; an embedded NUL would silently cut the address.
  if (address.find('\0') != std::string::npos)
    return Refuse(address, "the address contains a NUL byte");
  // Checked in both modes, so headless runs refuse the same addresses.
  GlibError error;
  if (!g_uri_is_valid(address.c_str(), G_URI_FLAGS_NONE, error.Out()))
    return Refuse(address, error.Message());

  if (mode.load() == Mode::Headless) {
    AppLog::Info("OpenURL (headless, not opened): " + address);
    return true;
  }

  // GIO starts the handler's Exec line itself, the address one argument of
  // it, so nothing in the address reaches a shell.
  if (!g_app_info_launch_default_for_uri(address.c_str(), nullptr, error.Out()))
    return Refuse(address, error.Message());
  AppLog::Info("OpenURL: opened " + address);
  return true;
}

}  // namespace merolin::platform
