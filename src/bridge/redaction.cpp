#include "bridge/redaction.h"

#include <nlohmann/json.hpp>

#include "bridge/json_record.h"

namespace merolin::bridge {
namespace {

using OrderedJson = nlohmann::ordered_json;

constexpr const char* kUnreadable = "(unreadable NativeSetConfig message)";

void Mask(OrderedJson& section) {
  if (!section.is_object()) {
    section = "***";
    return;
  }
  for (auto& [key, value] : section.items()) {
    if (key != "delayTime") value = "***";
  }
}

}  // namespace

std::string RedactCredentials(std::string_view msg) {
  // Cheap test first: almost no message is a configuration message.
  if (msg.find("NativeSetConfig") == std::string_view::npos) return std::string(msg);
  if (!json_detail::WithinNestingLimit(msg)) return kUnreadable;
  OrderedJson document = OrderedJson::parse(msg, nullptr, /*allow_exceptions=*/false);
  if (document.is_discarded() || !document.is_object()) return kUnreadable;
  auto method = document.find("method");
  if (method == document.end() || *method != "NativeSetConfig") return std::string(msg);
  for (const char* section : {"asr", "tts"}) {
    if (auto found = document.find(section); found != document.end()) Mask(*found);
  }
  return document.dump(-1, ' ', false, OrderedJson::error_handler_t::replace);
}

}  // namespace merolin::bridge
