/*
 * Decides which addresses belong to the shell's own content and which file answers them. All the
 * checks rest on OriginOf, which cuts an address down to its origin, and UnderOrigin, which
 * compares that with the start of a URL and returns the remainder. FindContentFile turns the
 * remainder into a path below the content directory. The comparison is by exact text, so letter
 * case and an explicit port count.
 */
#include "platform/webview/content_host.h"

#include <string>

#include "platform/content_files.h"

namespace merolin::platform {
namespace {

std::string_view SchemeOf(std::string_view address) {
  auto end = address.find("://");
  return end == std::string_view::npos ? std::string_view{} : address.substr(0, end);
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
  if (scheme == std::string_view::npos) return address.substr(0, address.find(':') + 1);
  // The search starts past "://", whose own slashes would otherwise end the origin too early.
  auto end = address.find_first_of("/?#", scheme + 3);
  return end == std::string_view::npos ? address : address.substr(0, end);
}

bool IsUnderOrigin(std::string_view url, std::string_view address) {
  // An address without "://" covers nothing, as it names no host to compare.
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
    // The same rules as the loopback server's: one decoding, no climbing out,
    // and no link that leads out of the content directory.
    const std::string path =
        under->empty() || under->front() != '/' ? "/" + std::string(*under) : std::string(*under);
    // The path starts with a slash by now: an empty remainder became "/", and "?a=1" became
    // "/?a=1".
    auto target = content::ParseTarget(path);
    if (target.verdict != content::PathVerdict::kOk) return {ContentLookup::Refused};
    std::filesystem::path file;
    auto found = content::ResolveUnderRoot(options.contentDirectory, target.relative, file);
    if (found == content::ResolveResult::kDirectory || target.directory) {
      // The index goes through the same resolution, so the rule about leaving the directory holds
      // for it too.
      found = content::ResolveUnderRoot(options.contentDirectory, content::IndexOf(target.relative),
                                        file);
    }
    // The first matching origin decides; a file missing here is not looked for under later ones.
    if (found != content::ResolveResult::kFile) return {ContentLookup::Missing};
    return {ContentLookup::Found, file};
  }
  return {};
}

}  // namespace merolin::platform
