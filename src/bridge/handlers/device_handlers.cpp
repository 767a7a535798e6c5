/*
 * Answers the page's requests for the app version, the device identifier and the clipboard text,
 * and opens addresses outside the app. Each handler parses its own record from the message and
 * finishes before HandleAsync returns, so the page pointer is used directly, without a weak
 * reference.
 */
#include "bridge/handlers/device_handlers.h"

#include "bridge/answers.h"
#include "bridge/handler.h"
#include "bridge/page_address.h"
#include "platform/log/app_log.h"
#include "platform/system/clipboard.h"
#include "platform/system/system_info.h"
#include "platform/system/url_opener.h"

namespace merolin::bridge {

using platform::AppLog;

class NativeGetVersionHandler final : public BaseHandler {
 public:
  void HandleAsync(platform::WebViewObject* object, const std::string& msg) override {
    auto request = ParseRecord<NativeGetVersionMethod>(msg);
    Answer(object, answers::Text(request.method, request.id, platform::SystemInfo::AppVersion()));
  }
};
MEROLIN_BRIDGE_HANDLER(NativeGetVersionHandler, "NativeGetVersion");

class NativeGetDeviceIdHandler final : public BaseHandler {
 public:
  void HandleAsync(platform::WebViewObject* object, const std::string& msg) override {
    auto request = ParseRecord<NativeGetDeviceIdMethod>(msg);
    auto deviceId = platform::SystemInfo::DeviceUniqueIdentifier();
    // The log gets a shortened identifier; the page gets the whole one.
    AppLog::Debug("DeviceId:" + AppLog::Abbreviated(deviceId));
    Answer(object, answers::Text(request.method, request.id, deviceId));
  }
};
MEROLIN_BRIDGE_HANDLER(NativeGetDeviceIdHandler, "NativeGetDeviceId");

class NativeGetClipBoardHandler final : public BaseHandler {
 public:
  void HandleAsync(platform::WebViewObject* object, const std::string& msg) override {
    auto request = ParseRecord<NativeGetClipBoardMethod>(msg);
    // Read once: the text is handed to the page a single time.
    NativeGetClipBoardResponse response{platform::Clipboard::GetText()};
    // Cleared only once response holds the text; the other way round the page would receive an
    // empty string. This happens even when there is no page to answer.
    platform::Clipboard::SetText("");
    Answer(object, answers::Record(request.method, request.id, response));
  }
};
MEROLIN_BRIDGE_HANDLER(NativeGetClipBoardHandler, "NativeGetClipBoard");

class NativeOpenURLHandler final : public BaseHandler {
 public:
  void HandleAsync(platform::WebViewObject*, const std::string& msg) override {
    // The field is taken out of the temporary record as a string of its own, so it stays valid
    // after this statement.
    auto url = ParseRecord<NativeOpenURLMethod>(msg).url;
    // The desktop hands other schemes (file:, custom ones) to whatever
    // program claims them.
    if (!PageAddress::MayOpen(url)) {
      // The page is not told of a refusal; this request has no answer in either case, so the log
      // is the only trace.
      AppLog::Error("NativeOpenURL: refused an address that is not http, https or mailto: " +
                    AppLog::Abbreviated(url));
      return;
    }
    platform::UrlOpener::Open(url);
  }
};
MEROLIN_BRIDGE_HANDLER(NativeOpenURLHandler, "NativeOpenURL");

}  // namespace merolin::bridge
