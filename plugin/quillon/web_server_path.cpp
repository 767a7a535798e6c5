#include "web_server_path.h"

#include <fcntl.h>
#include <linux/openat2.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <ctime>
#include <system_error>

namespace quillon::web {
namespace {

int OpenBeneath(int dir, const std::string& relative, uint64_t flags, uint64_t resolve) {
  open_how how{};
  how.flags = flags | O_CLOEXEC;
  how.resolve = resolve;
  const char* name = relative.empty() ? "." : relative.c_str();
  int fd;
  do {
    fd = static_cast<int>(::syscall(SYS_openat2, dir, name, &how, sizeof how));
  } while (fd < 0 && errno == EINTR);
  return fd;
}

// No links at all (RESOLVE_NO_SYMLINKS), and never above `dir` in any case.
constexpr uint64_t kPlainBeneath = RESOLVE_BENEATH | RESOLVE_NO_SYMLINKS | RESOLVE_NO_MAGICLINKS;

}  // namespace

bool RootDir::Refresh() {
  // A swap of the root is rare: once found, its path is looked at again only
  // after a short while. The coarse clock is read without entering the kernel.
  struct timespec now {};
  ::clock_gettime(CLOCK_MONOTONIC_COARSE, &now);
  const int64_t now_ms = static_cast<int64_t>(now.tv_sec) * 1000 + now.tv_nsec / 1000000;
  if (fd_.valid() && now_ms - checked_ms_ < kRecheckMs) return true;
  struct stat st {};
  if (::stat(root_.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return false;
  if (fd_.valid() && st.st_dev == dev_ && st.st_ino == ino_) {
    checked_ms_ = now_ms;
    return true;
  }
  fd_ = Fd(::open(root_.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
  if (!fd_.valid()) return false;
  struct stat opened {};
  if (::fstat(fd_.get(), &opened) != 0) {
    fd_ = Fd();
    return false;
  }
  dev_ = opened.st_dev;
  ino_ = opened.st_ino;
  checked_ms_ = now_ms;
  return true;
}

void RootDir::Open(const std::string& relative, OpenedPath& out) {
  out = OpenedPath{};
  if (!Refresh()) return;  // kMissing, as when the root cannot be canonicalised
  Fd fd(OpenBeneath(fd_.get(), relative, O_PATH, kPlainBeneath));
  if (!fd.valid()) {
    if (errno == ENOENT || errno == ENOTDIR) return;  // no such path, links or not
    // A link on the way (ELOOP), or a kernel without openat2: the full rules.
    std::filesystem::path resolved;
    const ResolveResult r = ResolveUnderRoot(root_, relative, resolved);
    if (r != ResolveResult::kFile && r != ResolveResult::kDirectory) {
      out.result = r;
      return;
    }
    fd = Fd(::open(resolved.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC));
    if (!fd.valid()) return;
    out.canonical = std::move(resolved);
  }
  if (::fstat(fd.get(), &out.st) != 0) return;
  if (S_ISDIR(out.st.st_mode)) {
    out.result = ResolveResult::kDirectory;
  } else if (S_ISREG(out.st.st_mode)) {
    out.result = ResolveResult::kFile;
  } else {
    return;  // fifos, devices: never opened
  }
  out.fd = std::move(fd);
}

bool RootDir::StatPlainName(const std::string& name, struct stat& st) {
  if (name.empty() || name.find('/') != std::string::npos || name == "." || name == "..") {
    return false;
  }
  if (!Refresh()) return false;
  return ::fstatat(fd_.get(), name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISREG(st.st_mode);
}

Fd RootDir::OpenForReading(const std::string& relative, const OpenedPath& found) {
  constexpr uint64_t kFlags = O_RDONLY | O_NONBLOCK | O_NOCTTY;
  int opened = -1;
  if (found.canonical.empty()) {
    if (fd_.valid()) opened = OpenBeneath(fd_.get(), relative, kFlags, kPlainBeneath);
  } else {
    do {
      opened = ::open(found.canonical.c_str(), kFlags | O_NOFOLLOW | O_CLOEXEC);
    } while (opened < 0 && errno == EINTR);
  }
  Fd fd(opened);
  struct stat st {};
  // Only the very file that was looked up; a swap in between reads as gone.
  if (!fd.valid() || ::fstat(fd.get(), &st) != 0 || st.st_dev != found.st.st_dev ||
      st.st_ino != found.st.st_ino || !S_ISREG(st.st_mode)) {
    return Fd();
  }
  return fd;
}

}  // namespace quillon::web
