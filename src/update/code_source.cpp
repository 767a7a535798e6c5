/*
 * Decides by scheme, host and path whether an address may supply code, and limits the redirects of
 * such a load. File addresses are compared with the built-in directory as paths, element by
 * element, not as text.
 */
#include "update/code_source.h"

#include <filesystem>
#include <stdexcept>

#include "platform/net/url.h"
#include "platform/paths.h"

namespace merolin::update {
namespace {

namespace fs = std::filesystem;

// The path is the one the engine opens: percent-decoded, so an encoded ".."
// shows here as the ".." it becomes.
bool InsideBuiltInFiles(const std::string& decodedPath) {
  fs::path path(decodedPath);
  for (const auto& part : path) {
    if (part == "..") return false;
  }
  auto root = fs::absolute(platform::Paths::StreamingAssetsPath()).lexically_normal();
  // A trailing separator would leave an empty last element in the root and spoil the comparison.
  if (!root.has_filename()) root = root.parent_path();
  auto inside = path.lexically_normal().lexically_relative(root);
  // With the root /app/data, /app/data/a.txt gives "a.txt" and passes, /app/database/a.txt gives
  // "../database/a.txt" and fails, and the root itself gives "." and fails.
  return !inside.empty() && *inside.begin() != ".." && inside != ".";
}

bool Trusted(const std::string& url) {
  auto parsed = platform::ParseUrl(url);
  if (!parsed || parsed->user || parsed->password) return false;
  if (parsed->scheme == "https") return true;
  if (parsed->scheme == "http") return platform::IsLoopbackHost(parsed->host);
  return parsed->scheme == "file" && InsideBuiltInFiles(parsed->path);
}

}  // namespace

void RequireTrustedSource(const std::string& url, const char* what) {
  if (!Trusted(url))
    throw std::runtime_error(std::string(what) + " must be an https address: " + url);
}

void UseCodeRedirectPolicy(ravix::WebRequestExParam& param) {
  param.redirectPolicy = platform::RedirectPolicy::HttpsOnly;
}

}  // namespace merolin::update
