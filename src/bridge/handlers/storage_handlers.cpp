/*
 * Serves the page's requests to read, write, remove and clear stored preferences. Each handler
 * parses the message into its record, so a malformed one throws before the store is touched, then
 * works on the one Preferences instance. Get and Set answer with the request's own method and id;
 * Remove and Clear send no answer.
 */
#include "bridge/handlers/storage_handlers.h"

#include "bridge/answers.h"
#include "bridge/handler.h"
#include "bridge/handlers/crash_report_tool.h"
#include "platform/prefs/preferences.h"

namespace merolin::bridge {

using platform::Preferences;

class NativeStorageGetHandler final : public BaseHandler {
 public:
  void HandleAsync(platform::WebViewObject* object, const std::string& msg) override {
    auto request = ParseRecord<NativeStorageGetMethod>(msg);
    Answer(object, answers::Text(request.method, request.id,
                                 Preferences::Instance().GetString(request.key)));
  }
};
MEROLIN_BRIDGE_HANDLER(NativeStorageGetHandler, "NativeStorageGet");

class NativeStorageSetHandler final : public BaseHandler {
 public:
  void HandleAsync(platform::WebViewObject* object, const std::string& msg) override {
    auto request = ParseRecord<NativeStorageSetMethod>(msg);
    // Committed before the acknowledgement: the page may rely on it at once.
    Preferences::Instance().SetString(request.key, request.value);
    // Runs for every stored pair, with no filtering by key here.
    CrashReportTool::AddUserIDTag(request.key, request.value);
    Answer(object, answers::Acknowledgement(request.method, request.id));
  }
};
MEROLIN_BRIDGE_HANDLER(NativeStorageSetHandler, "NativeStorageSet");

class NativeStorageRemoveHandler final : public BaseHandler {
 public:
  void HandleAsync(platform::WebViewObject*, const std::string& msg) override {
    Preferences::Instance().DeleteKey(ParseRecord<NativeStorageRemoveMethod>(msg).key);
  }
};
MEROLIN_BRIDGE_HANDLER(NativeStorageRemoveHandler, "NativeStorageRemove");

class NativeStorageClearHandler final : public BaseHandler {
 public:
  void HandleAsync(platform::WebViewObject*, const std::string& msg) override {
    // The record is not used: parsing it makes a malformed message throw before DeleteAll, which
    // takes no key and so removes the shell's own entries too.
    ParseRecord<NativeStorageClearMethod>(msg);
    Preferences::Instance().DeleteAll();
  }
};
MEROLIN_BRIDGE_HANDLER(NativeStorageClearHandler, "NativeStorageClear");

}  // namespace merolin::bridge
