// The local server's request targets: the decoding of a target into a path
// under the root, then its lookup there, where the server's fast lookup and
// the full rules must agree on everything that is served.

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

#include "fuzz_support.h"
#include "web_root.h"
#include "web_server_path.h"

namespace {

using merolin::fuzz::Require;
using namespace quillon::web;

bool Served(ResolveResult result) {
  return result == ResolveResult::kFile || result == ResolveResult::kDirectory;
}

bool Inside(const std::filesystem::path& path, const std::filesystem::path& root) {
  const auto relative = path.lexically_relative(root);
  return !relative.empty() && *relative.begin() != "..";
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  merolin::fuzz::WebRoot();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const ParsedTarget target = ParseTarget(merolin::fuzz::Text(data, size));
  if (target.verdict != PathVerdict::kOk) return 0;
  const std::string& relative = target.relative;
  Require(relative.empty() || (relative.front() != '/' && relative.back() != '/'),
          "a path under the root neither starts nor ends with '/'");
  std::string_view rest = relative;
  while (!rest.empty()) {
    const auto slash = rest.find('/');
    const auto segment = rest.substr(0, slash);
    Require(!segment.empty() && segment != "." && segment != "..",
            "a path under the root only descends");
    rest = slash == std::string_view::npos ? std::string_view() : rest.substr(slash + 1);
  }
  Require(relative.find('\0') == std::string::npos, "a path under the root has no NUL");

  static RootDir root(merolin::fuzz::WebRoot().string() + "/");
  OpenedPath opened;
  root.Open(relative, opened);
  std::filesystem::path resolved;
  const ResolveResult full = ResolveUnderRoot(merolin::fuzz::WebRoot(), relative, resolved);
  static const auto realRoot = std::filesystem::canonical(merolin::fuzz::WebRoot());
  if (Served(full)) Require(Inside(resolved, realRoot), "what is served lies under the root");
  if (Served(opened.result)) {
    Require(opened.result == full, "the fast lookup serves only what the full rules serve");
    if (!opened.canonical.empty()) {
      Require(Inside(opened.canonical, realRoot), "a followed link ends under the root");
    }
  }
  return 0;
}
