// Every test process gets data and cache directories of its own, made before
// main and removed at exit: code that falls back on the desktop defaults
// (the app-wide preferences, which one process holds exclusively) never
// touches the user's files, nor another test process's.

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <system_error>

namespace {

struct PrivateDataHome {
  PrivateDataHome() {
    const char* tmp = std::getenv("TMPDIR");
    std::string pattern = std::string(tmp && *tmp ? tmp : "/tmp") + "/merolin-test-home.XXXXXX";
    if (!::mkdtemp(pattern.data())) std::abort();
    root = pattern;
    owner = ::getpid();
    ::setenv("XDG_DATA_HOME", (root / "data").c_str(), 1);
    ::setenv("XDG_CACHE_HOME", (root / "cache").c_str(), 1);
  }
  ~PrivateDataHome() {
    // A forked child that exits normally leaves its parent's directories be.
    if (::getpid() != owner) return;
    std::error_code ignored;
    std::filesystem::remove_all(root, ignored);
  }
  std::filesystem::path root;
  pid_t owner = 0;
};

const PrivateDataHome home;

}  // namespace
