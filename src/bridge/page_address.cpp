/*
 * Decides which addresses a page may have fetched or opened. SetContentAddress stores the origin
 * of the content, and MayFetch allows https, loopback http, or an address of that same origin;
 * MayOpen looks at the scheme alone. The stored origin may be used from several threads, so each
 * use of Content holds ContentMutex.
 */
#include "bridge/page_address.h"

#include <cctype>
#include <mutex>
#include <optional>

#include "platform/net/url.h"
#include "platform/text.h"

namespace merolin::bridge {
namespace {

struct Origin {
  std::string scheme;
  std::string host;
  int port = 0;
  bool operator==(const Origin&) const = default;
};

std::optional<Origin> OriginOf(std::string_view url) {
  auto parsed = platform::ParseUrl(url);
  if (!parsed || parsed->host.empty()) return std::nullopt;
  int port = parsed->port;
  // Fills in the default port, so that an https address with no port equals one with port 443;
  // other schemes keep 0.
  if (port == 0) port = parsed->scheme == "https" ? 443 : parsed->scheme == "http" ? 80 : 0;
  return Origin{parsed->scheme, platform::text::ToLowerAscii(parsed->host), port};
}

std::mutex& ContentMutex() {
  static std::mutex mutex;
  return mutex;
}

std::optional<Origin>& Content() {
  static std::optional<Origin> origin;
  return origin;
}

// The scheme as written before the first ':', lower case; empty when the
// address does not start with one.
std::string SchemeOf(std::string_view url) {
  auto colon = url.find(':');
  if (colon == std::string_view::npos || colon == 0) return {};
  std::string scheme;
  for (unsigned char c : url.substr(0, colon)) {
    if (!std::isalnum(c) && c != '+' && c != '-' && c != '.') return {};
    scheme += platform::text::LowerAscii(static_cast<char>(c));
  }
  return std::isalpha(static_cast<unsigned char>(scheme[0])) ? scheme : std::string();
}

}  // namespace

void PageAddress::SetContentAddress(std::string address) {
  // An address without a host clears the stored origin, leaving only the https and loopback rules.
  auto origin = OriginOf(address);
  std::lock_guard lock(ContentMutex());
  Content() = origin;
}

bool PageAddress::MayFetch(std::string_view url) {
  auto parsed = platform::ParseUrl(url);
  if (!parsed) return false;
  if (parsed->scheme == "https") return true;
  if (parsed->scheme == "http" && platform::IsLoopbackHost(parsed->host)) return true;
  auto origin = OriginOf(url);
  std::lock_guard lock(ContentMutex());
  return origin && Content() && *origin == *Content();
}

bool PageAddress::MayOpen(std::string_view url) {
  // Read from the text itself, as mailto addresses have no host; a leading space gives an empty
  // scheme and so a refusal.
  auto scheme = SchemeOf(url);
  return scheme == "http" || scheme == "https" || scheme == "mailto";
}

}  // namespace merolin::bridge
