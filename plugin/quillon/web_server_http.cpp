#include "web_server_http.h"

#include <array>
#include <charconv>
#include <cstdio>

#include "platform/text.h"

namespace quillon::web {
namespace {

using merolin::platform::text::EqualsIgnoreCase;
using merolin::platform::text::Trim;

constexpr std::array<std::string_view, 7> kDays{"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
constexpr std::array<std::string_view, 12> kMonths{"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                                   "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};

std::optional<uint64_t> ParseDigits(std::string_view s) {
  if (s.empty()) return std::nullopt;
  uint64_t v = 0;
  const auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
  if (ec != std::errc() || end != s.data() + s.size()) return std::nullopt;
  return v;
}

// Opaque part of an entity tag without the weakness prefix, for weak comparison.
std::string_view StripWeak(std::string_view tag) {
  if (tag.size() >= 2 && tag[0] == 'W' && tag[1] == '/') tag.remove_prefix(2);
  return tag;
}

}  // namespace

std::string FormatHttpDate(std::time_t t) {
  std::tm tm{};
  gmtime_r(&t, &tm);
  char buf[40];
  std::snprintf(buf, sizeof buf, "%s, %02d %s %04d %02d:%02d:%02d GMT", kDays[tm.tm_wday].data(),
                tm.tm_mday, kMonths[tm.tm_mon].data(), tm.tm_year + 1900, tm.tm_hour, tm.tm_min,
                tm.tm_sec);
  return buf;
}

std::optional<std::time_t> ParseHttpDate(std::string_view s) {
  s = Trim(s);
  // "Sun, 06 Nov 1994 08:49:37 GMT"
  if (s.size() != 29 || s[3] != ',' || s[4] != ' ' || s[7] != ' ' || s[11] != ' ' || s[16] != ' ' ||
      s[19] != ':' || s[22] != ':' || s.substr(25) != " GMT") {
    return std::nullopt;
  }
  int month = -1;
  for (size_t i = 0; i < kMonths.size(); ++i) {
    if (s.substr(8, 3) == kMonths[i]) month = static_cast<int>(i);
  }
  const auto day = ParseDigits(s.substr(5, 2));
  const auto year = ParseDigits(s.substr(12, 4));
  const auto hour = ParseDigits(s.substr(17, 2));
  const auto minute = ParseDigits(s.substr(20, 2));
  const auto second = ParseDigits(s.substr(23, 2));
  if (month < 0 || !day || !year || !hour || !minute || !second) return std::nullopt;
  std::tm tm{};
  tm.tm_year = static_cast<int>(*year) - 1900;
  tm.tm_mon = month;
  tm.tm_mday = static_cast<int>(*day);
  tm.tm_hour = static_cast<int>(*hour);
  tm.tm_min = static_cast<int>(*minute);
  tm.tm_sec = static_cast<int>(*second);
  return timegm(&tm);
}

std::string MakeEtag(const struct stat& st) {
  char buf[64];
  std::snprintf(buf, sizeof buf, "W/\"%llx-%llx\"", static_cast<unsigned long long>(st.st_size),
                static_cast<unsigned long long>(st.st_mtim.tv_sec) * 1000000000ull +
                    static_cast<unsigned long long>(st.st_mtim.tv_nsec));
  return buf;
}

bool EtagListMatches(std::string_view list, std::string_view etag) {
  const std::string_view ours = StripWeak(etag);
  while (!list.empty()) {
    const size_t comma = list.find(',');
    const std::string_view item = Trim(list.substr(0, comma));
    if (item == "*" || StripWeak(item) == ours) return true;
    if (comma == std::string_view::npos) break;
    list.remove_prefix(comma + 1);
  }
  return false;
}

RangeResult ParseRange(std::string_view header, uint64_t size) {
  header = Trim(header);
  constexpr std::string_view kUnit = "bytes=";
  if (header.size() < kUnit.size() || !EqualsIgnoreCase(header.substr(0, kUnit.size()), kUnit)) {
    return {};
  }
  const std::string_view range_set = Trim(header.substr(kUnit.size()));
  if (range_set.find(',') != std::string_view::npos) return {};
  const size_t dash = range_set.find('-');
  if (dash == std::string_view::npos) return {};
  const std::string_view first_text = Trim(range_set.substr(0, dash));
  const std::string_view last_text = Trim(range_set.substr(dash + 1));

  RangeResult unsatisfiable{RangeKind::kUnsatisfiable, {}};
  if (first_text.empty()) {  // "-N": the last N bytes
    const auto suffix = ParseDigits(last_text);
    if (!suffix) return {};
    if (*suffix == 0 || size == 0) return unsatisfiable;
    const uint64_t length = *suffix < size ? *suffix : size;
    return {RangeKind::kSatisfiable, {size - length, length}};
  }
  const auto first = ParseDigits(first_text);
  if (!first) return {};
  uint64_t last = size == 0 ? 0 : size - 1;
  if (!last_text.empty()) {
    const auto parsed = ParseDigits(last_text);
    if (!parsed || *parsed < *first) return {};  // syntactically invalid: ignored
    if (*parsed < last) last = *parsed;
  }
  if (*first >= size) return unsatisfiable;
  return {RangeKind::kSatisfiable, {*first, last - *first + 1}};
}

}  // namespace quillon::web
