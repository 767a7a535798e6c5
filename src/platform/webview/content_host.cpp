#include "platform/webview/content_host.h"

#include <string>

namespace merolin::platform {
namespace {

std::string_view SchemeOf(std::string_view address) {
  auto end = address.find("://");
  return end == std::string_view::npos ? std::string_view{} : address.substr(0, end);
}

int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

std::optional<std::string> PercentDecode(std::string_view text) {
  std::string out;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '%') {
      out += text[i];
      continue;
    }
    if (i + 2 >= text.size()) return std::nullopt;
    int high = HexValue(text[i + 1]), low = HexValue(text[i + 2]);
    if (high < 0 || low < 0) return std::nullopt;
    out += static_cast<char>(high * 16 + low);
    i += 2;
  }
  return out;
}

// What follows the origin of `address` in `url`, when `url` is under it.
std::optional<std::string_view> UnderOrigin(std::string_view url, std::string_view address) {
  auto origin = OriginOf(address);
  if (!url.starts_with(origin)) return std::nullopt;
  auto rest = url.substr(origin.size());
  if (!rest.empty() && rest.front() != '/' && rest.front() != '?' && rest.front() != '#') {
    return std::nullopt;  // another host that merely starts the same way
  }
  return rest;
}

}  // namespace

std::string_view OriginOf(std::string_view address) {
  auto scheme = address.find("://");
  if (scheme == std::string_view::npos) return address;
  auto end = address.find_first_of("/?#", scheme + 3);
  return end == std::string_view::npos ? address : address.substr(0, end);
}

bool IsUnderOrigin(std::string_view url, std::string_view address) {
  return SchemeOf(address).size() > 0 && UnderOrigin(url, address).has_value();
}

std::optional<std::string> OnScheme(std::string_view url, const WebViewOptions& options,
                                    std::string_view scheme) {
  for (const auto& address : options.contentOrigins) {
    auto ownScheme = SchemeOf(address);
    if (ownScheme.empty() || ownScheme == scheme || !UnderOrigin(url, address)) continue;
    return std::string(scheme) + std::string(url.substr(ownScheme.size()));
  }
  return std::nullopt;
}

ContentFile FindContentFile(std::string_view url, const WebViewOptions& options) {
  for (const auto& address : options.contentOrigins) {
    auto under = UnderOrigin(url, address);
    if (!under) continue;
    auto rest = under->substr(0, under->find_first_of("?#"));
    auto decoded = PercentDecode(rest);
    if (!decoded || decoded->find('\0') != std::string::npos) return {ContentLookup::Refused};
    std::filesystem::path relative;
    for (const auto& part : std::filesystem::path(*decoded)) {
      if (part == ".." || part.string().find('\\') != std::string::npos) {
        return {ContentLookup::Refused};
      }
      if (part != "/" && part != "." && !part.empty()) relative /= part;
    }
    if (decoded->empty() || decoded->ends_with('/')) relative /= "index.html";
    auto file = options.contentDirectory / relative;
    std::error_code error;
    if (!std::filesystem::is_regular_file(file, error)) return {ContentLookup::Missing};
    return {ContentLookup::Found, file};
  }
  return {};
}

}  // namespace merolin::platform
