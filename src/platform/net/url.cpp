#include "platform/net/url.h"

#include <arpa/inet.h>
#include <curl/curl.h>

#include <charconv>
#include <memory>

#include "platform/text.h"

namespace merolin::platform {
namespace {

struct UrlDeleter {
  void operator()(CURLU* handle) const { curl_url_cleanup(handle); }
};
using UrlHandle = std::unique_ptr<CURLU, UrlDeleter>;

// The engine hands libcurl C strings: an embedded NUL would cut the address
// short there and nowhere else.
std::optional<std::string> CString(std::string_view text) {
  if (text.find('\0') != std::string_view::npos) return std::nullopt;
  return std::string(text);
}

// nullopt: the part is absent (fine when optional) or cannot be read.
// `failed` tells the two apart.
std::optional<std::string> Get(CURLU* handle, CURLUPart part, unsigned flags, bool& failed) {
  char* value = nullptr;
  CURLUcode code = curl_url_get(handle, part, &value, flags);
  if (code != CURLUE_OK) {
    bool missing = code == CURLUE_NO_USER || code == CURLUE_NO_PASSWORD || code == CURLUE_NO_HOST ||
                   code == CURLUE_NO_PORT || code == CURLUE_NO_QUERY;
    if (!missing) failed = true;
    return std::nullopt;
  }
  std::string text(value);
  curl_free(value);
  return text;
}

}  // namespace

std::optional<ParsedUrl> ParseUrl(std::string_view url) {
  auto text = CString(url);
  if (!text) return std::nullopt;
  UrlHandle handle(curl_url());
  if (!handle || curl_url_set(handle.get(), CURLUPART_URL, text->c_str(), 0) != CURLUE_OK) {
    return std::nullopt;
  }
  bool failed = false;
  ParsedUrl parsed;
  parsed.scheme = Get(handle.get(), CURLUPART_SCHEME, 0, failed).value_or("");
  parsed.user = Get(handle.get(), CURLUPART_USER, CURLU_URLDECODE, failed);
  parsed.password = Get(handle.get(), CURLUPART_PASSWORD, CURLU_URLDECODE, failed);
  parsed.host = Get(handle.get(), CURLUPART_HOST, CURLU_URLDECODE, failed).value_or("");
  if (auto port = Get(handle.get(), CURLUPART_PORT, 0, failed)) {
    std::from_chars(port->data(), port->data() + port->size(), parsed.port);
  }
  parsed.path = Get(handle.get(), CURLUPART_PATH, CURLU_URLDECODE, failed).value_or("");
  parsed.query = Get(handle.get(), CURLUPART_QUERY, 0, failed).value_or("");
  if (failed) return std::nullopt;
  return parsed;
}

std::optional<std::string> ResolveUrl(std::string_view base, std::string_view reference) {
  auto baseText = CString(base);
  auto referenceText = CString(reference);
  if (!baseText || !referenceText) return std::nullopt;
  UrlHandle handle(curl_url());
  if (!handle || curl_url_set(handle.get(), CURLUPART_URL, baseText->c_str(), 0) != CURLUE_OK) {
    return std::nullopt;
  }
  // The flags the engine follows a Location with.
  if (curl_url_set(handle.get(), CURLUPART_URL, referenceText->c_str(),
                   CURLU_URLENCODE | CURLU_ALLOW_SPACE) != CURLUE_OK) {
    return std::nullopt;
  }
  bool failed = false;
  return Get(handle.get(), CURLUPART_URL, 0, failed);
}

bool IsLoopbackHost(std::string_view host) {
  if (host.size() >= 2 && host.front() == '[' && host.back() == ']') {
    host = host.substr(1, host.size() - 2);
  }
  auto text = CString(host);
  if (!text) return false;
  if (text::EqualsIgnoreCase(host, "localhost")) return true;
  in_addr v4{};
  if (inet_pton(AF_INET, text->c_str(), &v4) == 1) {
    return (ntohl(v4.s_addr) >> 24) == 127;
  }
  in6_addr v6{};
  return inet_pton(AF_INET6, text->c_str(), &v6) == 1 && IN6_IS_ADDR_LOOPBACK(&v6);
}

bool RedirectAllowed(RedirectPolicy policy, std::string_view original, std::string_view target) {
  if (policy == RedirectPolicy::Any) return true;
  auto to = ParseUrl(target);
  if (!to) return false;
  if (to->scheme == "https") return true;
  if (to->scheme != "http" || !IsLoopbackHost(to->host)) return false;
  auto from = ParseUrl(original);
  return from && from->scheme == "http" && IsLoopbackHost(from->host);
}

}  // namespace merolin::platform
