// merolin-pack DIR --out OUTDIR [--base-url URL]: packs a front-end directory
// for the content update (see pack.h). Prints the hash, size and url of the
// package. Exits 2 on a bad command line or an entry the shell would refuse,
// 1 when packing fails otherwise.

#include <cstdio>
#include <exception>
#include <string>
#include <string_view>

#include "pack.h"

namespace {

constexpr const char* kUsage = "usage: merolin-pack DIR --out OUTDIR [--base-url URL]\n";

int Usage(const std::string& why) {
  std::fprintf(stderr, "merolin-pack: %s\n%s", why.c_str(), kUsage);
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  std::string dir, out, baseUrl;
  for (int i = 1; i < argc; ++i) {
    std::string_view arg = argv[i];
    if (arg == "--out" || arg == "--base-url") {
      if (i + 1 == argc) return Usage(std::string(arg) + " needs a value");
      (arg == "--out" ? out : baseUrl) = argv[++i];
    } else if (arg.starts_with("--") || !dir.empty()) {
      return Usage("unexpected argument " + std::string(arg));
    } else {
      dir = arg;
    }
  }
  if (dir.empty() || out.empty()) return Usage("DIR and --out OUTDIR are needed");
  try {
    auto version = merolin::pack::Pack(dir, out, baseUrl);
    std::printf("hash %s\nsize %u\nurl %s\n", version.hash.c_str(), version.size,
                version.url.c_str());
    return 0;
  } catch (const merolin::pack::RefusedEntry& refused) {
    std::fprintf(stderr, "merolin-pack: refused entry %s\n", refused.what());
    return 2;
  } catch (const std::exception& error) {
    std::fprintf(stderr, "merolin-pack: %s\n", error.what());
    return 1;
  }
}
