#include "bridge/redaction.h"

#include <nlohmann/json.hpp>
#include <optional>
#include <string>

#include "bridge/json_record.h"
#include "platform/log/app_log.h"

namespace merolin::bridge {
namespace {

using OrderedJson = nlohmann::ordered_json;

constexpr std::string_view kMask = "***";

void Mask(OrderedJson& section) {
  if (!section.is_object()) {
    section = kMask;
    return;
  }
  for (auto& [key, value] : section.items()) {
    if (key != "delayTime") value = kMask;
  }
}

bool IsNameChar(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' ||
         c == '-';
}

bool IsBlank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

// Compared lower-cased and without separators, so appKey, app_key and APP-KEY
// are one name.
bool IsCredentialName(std::string_view name) {
  std::string folded;
  for (char c : name) {
    if (c == '_' || c == '-') continue;
    folded += (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
  }
  return folded == "secretid" || folded == "secretkey" || folded == "authorization" ||
         folded == "token" || folded == "appkey";
}

struct Span {
  std::size_t begin;
  std::size_t end;
};

// The value that starts at `at`: the inside of a string (quoted with ", ' or
// an escaped \", up to its closing quote or the end of the text), or a bare
// value up to the next separator.
Span ValueAt(std::string_view text, std::size_t at) {
  if (text.substr(at, 2) == "\\\"") {
    auto close = text.find("\\\"", at + 2);
    return {at + 2, close == std::string_view::npos ? text.size() : close};
  }
  if (at < text.size() && (text[at] == '"' || text[at] == '\'')) {
    char quote = text[at];
    std::size_t end = at + 1;
    while (end < text.size() && text[end] != quote) end += text[end] == '\\' ? 2 : 1;
    return {at + 1, std::min(end, text.size())};
  }
  auto end = text.find_first_of(",;&}]\"'\\\r\n", at);
  return {at, end == std::string_view::npos ? text.size() : end};
}

// For text that is not JSON: a name, quoted or not, optional blanks, a colon,
// optional blanks, then the value. Nothing when no credential is found.
std::optional<std::string> MaskNamedValues(std::string_view text) {
  std::string out;
  bool masked = false;
  std::size_t copied = 0;
  std::size_t at = 0;
  while (at < text.size()) {
    if (!IsNameChar(text[at])) {
      ++at;
      continue;
    }
    std::size_t nameBegin = at;
    while (at < text.size() && IsNameChar(text[at])) ++at;
    if (!IsCredentialName(text.substr(nameBegin, at - nameBegin))) continue;
    std::size_t next = at;
    if (next < text.size() && text[next] == '\\') ++next;
    if (next < text.size() && (text[next] == '"' || text[next] == '\'')) ++next;
    while (next < text.size() && IsBlank(text[next])) ++next;
    if (next >= text.size() || text[next] != ':') continue;
    ++next;
    while (next < text.size() && IsBlank(text[next])) ++next;
    Span value = ValueAt(text, next);
    if (value.begin == value.end) continue;
    out.append(text, copied, value.begin - copied);
    out += kMask;
    masked = true;
    copied = value.end;
    at = value.end;
  }
  if (!masked) return std::nullopt;
  out.append(text, copied);
  return out;
}

// The parsed message when it is a JSON object: the parse the dispatcher and
// the handler read too, so logging a message costs no parse of its own.
const json_detail::Json* ParsedObject(std::string_view msg) {
  auto at = msg.find_first_not_of(" \t\r\n");
  if (at == std::string_view::npos || msg[at] != '{') return nullptr;
  try {
    const auto& document = json_detail::Parse(msg);
    return document.is_object() ? &document : nullptr;
  } catch (const JsonError&) {
    return nullptr;
  }
}

// The methods whose messages carry something no log may show: the services'
// keys in a configuration, and stored values, which can be tokens the page keeps.
bool CarriesCredentials(std::string_view method) {
  return method == "NativeSetConfig" || method == "NativeStorageSet";
}

// Rewritten from a parse that keeps the members in the order they came, so
// the line reads like the message; only these rare messages pay for it.
std::string Masked(std::string_view msg, std::string_view method) {
  auto document = OrderedJson::parse(msg);
  if (method == "NativeStorageSet") {
    auto value = document.find("value");
    if (value == document.end() || !value->is_string()) return std::string(msg);
    *value = platform::AppLog::Abbreviated(value->get<std::string>());
  } else {
    for (const char* section : {"asr", "tts"}) {
      if (auto found = document.find(section); found != document.end()) Mask(*found);
    }
  }
  return document.dump(-1, ' ', false, OrderedJson::error_handler_t::replace);
}

std::string Redacted(std::string_view msg) {
  const auto* document = ParsedObject(msg);
  if (!document) {
    auto scanned = MaskNamedValues(msg);
    return scanned ? std::move(*scanned) : std::string(msg);
  }
  auto method = document->find("method");
  if (method == document->end() || !method->is_string()) return std::string(msg);
  const auto& name = method->get_ref<const std::string&>();
  return CarriesCredentials(name) ? Masked(msg, name) : std::string(msg);
}

// Backs off from `limit` to the first byte of the character there.
std::size_t CharacterBoundary(std::string_view text, std::size_t limit) {
  while (limit > 0 && (static_cast<unsigned char>(text[limit]) & 0xC0) == 0x80) --limit;
  return limit;
}

}  // namespace

std::string RedactCredentials(std::string_view msg) {
  auto logged = Redacted(msg);
  if (logged.size() <= kLoggedMessageBytes) return logged;
  logged.resize(CharacterBoundary(logged, kLoggedMessageBytes));
  logged += "…(" + std::to_string(msg.size()) + " bytes)";
  return logged;
}

}  // namespace merolin::bridge
