#include "platform/native_library.h"

#include <dlfcn.h>

#include <stdexcept>
#include <vector>

namespace merolin::platform {
namespace {

namespace fs = std::filesystem;

std::vector<fs::path> Candidates(const std::string& file) {
  std::vector<fs::path> candidates;
  std::error_code error;
  auto dir = fs::read_symlink("/proc/self/exe", error).parent_path();
  if (!error) {
    candidates.push_back(dir / file);
    // A build tree keeps programs a few levels below its lib/ directory.
    for (int up = 0; up < 5 && !dir.empty(); ++up, dir = dir.parent_path()) {
      candidates.push_back(dir / "lib" / file);
    }
  }
  candidates.push_back(file);  // the system's library path
  return candidates;
}

}  // namespace

NativeLibrary::NativeLibrary(std::string name) : name_(std::move(name)) {
  std::string file = "lib" + name_ + ".so";
  std::string errors;
  for (const auto& candidate : Candidates(file)) {
    bool bare = !candidate.has_parent_path();
    if (!bare && !fs::exists(candidate)) continue;
    handle_ = ::dlopen(candidate.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (handle_) return;
    if (const char* why = ::dlerror()) errors += std::string(why) + "; ";
  }
  throw std::runtime_error("native library " + file + " not found: " + errors);
}

NativeLibrary::~NativeLibrary() = default;  // never dlclose()d: its threads may still run

void* NativeLibrary::Entry(const char* symbol) const {
  ::dlerror();
  void* entry = ::dlsym(handle_, symbol);
  if (!entry) throw std::runtime_error("native library " + name_ + " has no entry " + symbol);
  return entry;
}

}  // namespace merolin::platform
