#include "bridge/handlers/storage_handlers.h"

#include "bridge/answers.h"
#include "bridge/handler.h"
#include "bridge/handlers/crash_report_tool.h"
#include "platform/prefs/preferences.h"

namespace merolin::bridge {

using platform::Preferences;

MEROLIN_BRIDGE_HANDLER(NativeStorageGetHandler, "NativeStorageGet");
MEROLIN_BRIDGE_HANDLER(NativeStorageSetHandler, "NativeStorageSet");
MEROLIN_BRIDGE_HANDLER(NativeStorageRemoveHandler, "NativeStorageRemove");
MEROLIN_BRIDGE_HANDLER(NativeStorageClearHandler, "NativeStorageClear");

void NativeStorageGetHandler::HandleAsync(platform::WebViewObject* object, const std::string& msg) {
  auto request = ParseRecord<NativeStorageGetMethod>(msg);
  Answer(object,
         answers::Text(request.method, request.id, Preferences::Instance().GetString(request.key)));
}

void NativeStorageSetHandler::HandleAsync(platform::WebViewObject* object, const std::string& msg) {
  auto request = ParseRecord<NativeStorageSetMethod>(msg);
  // Committed before the acknowledgement: the page may rely on it at once.
  Preferences::Instance().SetString(request.key, request.value);
  CrashReportTool::AddUserIDTag(request.key, request.value);
  Answer(object, answers::Acknowledgement(request.method, request.id));
}

void NativeStorageRemoveHandler::HandleAsync(platform::WebViewObject*, const std::string& msg) {
  Preferences::Instance().DeleteKey(ParseRecord<NativeStorageRemoveMethod>(msg).key);
}

void NativeStorageClearHandler::HandleAsync(platform::WebViewObject*, const std::string& msg) {
  ParseRecord<NativeStorageClearMethod>(msg);
  Preferences::Instance().DeleteAll();
}

}  // namespace merolin::bridge
