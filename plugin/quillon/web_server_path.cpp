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

int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Strict UTF-8: overlong forms, surrogates and values past U+10FFFF are the
// classic ways to smuggle '.', '/' or '\' past a filter, so none is accepted.
bool IsValidUtf8(std::string_view s) {
  size_t i = 0;
  while (i < s.size()) {
    const auto c = static_cast<unsigned char>(s[i]);
    if (c < 0x80) {
      ++i;
      continue;
    }
    int extra = 0;
    uint32_t cp = 0;
    uint32_t min = 0;
    if ((c & 0xE0) == 0xC0) {
      extra = 1, cp = c & 0x1F, min = 0x80;
    } else if ((c & 0xF0) == 0xE0) {
      extra = 2, cp = c & 0x0F, min = 0x800;
    } else if ((c & 0xF8) == 0xF0) {
      extra = 3, cp = c & 0x07, min = 0x10000;
    } else {
      return false;
    }
    if (i + extra >= s.size()) return false;
    for (int k = 1; k <= extra; ++k) {
      const auto cc = static_cast<unsigned char>(s[i + k]);
      if ((cc & 0xC0) != 0x80) return false;
      cp = (cp << 6) | (cc & 0x3F);
    }
    if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return false;
    i += extra + 1;
  }
  return true;
}

bool IsDriveLetter(std::string_view segment) {
  return segment.size() >= 2 && segment[1] == ':' &&
         ((segment[0] >= 'a' && segment[0] <= 'z') || (segment[0] >= 'A' && segment[0] <= 'Z'));
}

}  // namespace

ParsedTarget ParseTarget(std::string_view target) {
  ParsedTarget out;
  const size_t q = target.find('?');
  std::string_view path = target.substr(0, q);
  if (q != std::string_view::npos) out.query = target.substr(q + 1);
  // A fragment never belongs on the wire; treat one like the query.
  if (const size_t f = path.find('#'); f != std::string_view::npos) path = path.substr(0, f);
  out.raw_path = path;

  // Only origin-form: absolute-form or authority-form targets are not ours.
  if (path.empty() || path[0] != '/') return out;

  std::string decoded;
  decoded.reserve(path.size());
  for (size_t i = 0; i < path.size(); ++i) {
    const char c = path[i];
    if (c == '%') {
      if (i + 2 >= path.size()) return out;
      const int hi = HexValue(path[i + 1]);
      const int lo = HexValue(path[i + 2]);
      if (hi < 0 || lo < 0) return out;
      const char d = static_cast<char>(hi * 16 + lo);
      // An encoded separator would split differently here than on disk.
      if (d == '/' || d == '\\') {
        out.verdict = PathVerdict::kForbidden;
        return out;
      }
      decoded.push_back(d);
      i += 2;
    } else if (c == '\\') {
      out.verdict = PathVerdict::kForbidden;
      return out;
    } else {
      decoded.push_back(c);
    }
  }
  for (const char c : decoded) {
    const auto u = static_cast<unsigned char>(c);
    if (u < 0x20 || u == 0x7F) return out;  // NUL truncates C paths; controls never name files
  }
  if (!IsValidUtf8(decoded)) return out;

  out.verdict = PathVerdict::kForbidden;
  // "//x" is a network path or an absolute one once the leading "/" is dropped.
  std::string_view rest = std::string_view(decoded).substr(1);
  out.directory = rest.empty() || rest.back() == '/';
  if (!rest.empty() && rest.back() == '/') rest.remove_suffix(1);
  std::string relative;
  while (!rest.empty()) {
    const size_t slash = rest.find('/');
    const std::string_view segment = rest.substr(0, slash);
    if (segment.empty() || segment == "." || segment == ".." || IsDriveLetter(segment) ||
        segment.find(':') != std::string_view::npos) {
      return out;
    }
    if (!relative.empty()) relative.push_back('/');
    relative.append(segment);
    rest = slash == std::string_view::npos ? std::string_view() : rest.substr(slash + 1);
  }
  out.relative = std::move(relative);
  out.verdict = PathVerdict::kOk;
  return out;
}

ResolveResult ResolveUnderRoot(const std::filesystem::path& root, const std::string& relative,
                               std::filesystem::path& resolved) {
  namespace fs = std::filesystem;
  std::error_code ec;
  // Canonicalised per request: the package may be unpacked (or swapped) after start.
  const fs::path canonical_root = fs::canonical(root, ec);
  if (ec) return ResolveResult::kMissing;
  resolved = fs::canonical(canonical_root / relative, ec);
  if (ec) return ResolveResult::kMissing;
  // Compare whole components so "/root-other" is not taken as inside "/root".
  auto r = canonical_root.begin();
  auto p = resolved.begin();
  for (; r != canonical_root.end(); ++r, ++p) {
    if (p == resolved.end() || *p != *r) return ResolveResult::kOutside;
  }
  const auto status = fs::status(resolved, ec);
  if (ec) return ResolveResult::kMissing;
  if (fs::is_directory(status)) return ResolveResult::kDirectory;
  if (fs::is_regular_file(status)) return ResolveResult::kFile;
  return ResolveResult::kMissing;  // fifos, devices: never opened
}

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

RootDir::~RootDir() {
  if (fd_ >= 0) ::close(fd_);
}

bool RootDir::Refresh() {
  // A swap of the root is rare: once found, its path is looked at again only
  // after a short while. The coarse clock is read without entering the kernel.
  struct timespec now {};
  ::clock_gettime(CLOCK_MONOTONIC_COARSE, &now);
  const int64_t now_ms = static_cast<int64_t>(now.tv_sec) * 1000 + now.tv_nsec / 1000000;
  if (fd_ >= 0 && now_ms - checked_ms_ < kRecheckMs) return true;
  struct stat st {};
  if (::stat(root_.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return false;
  if (fd_ >= 0 && st.st_dev == dev_ && st.st_ino == ino_) {
    checked_ms_ = now_ms;
    return true;
  }
  if (fd_ >= 0) ::close(fd_);
  fd_ = ::open(root_.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
  if (fd_ < 0) return false;
  struct stat opened {};
  if (::fstat(fd_, &opened) != 0) {
    ::close(fd_);
    fd_ = -1;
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
  int fd = OpenBeneath(fd_, relative, O_PATH, kPlainBeneath);
  if (fd < 0) {
    if (errno == ENOENT || errno == ENOTDIR) return;  // no such path, links or not
    // A link on the way (ELOOP), or a kernel without openat2: the full rules.
    std::filesystem::path resolved;
    const ResolveResult r = ResolveUnderRoot(root_, relative, resolved);
    if (r != ResolveResult::kFile && r != ResolveResult::kDirectory) {
      out.result = r;
      return;
    }
    fd = ::open(resolved.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) return;
    out.canonical = std::move(resolved);
  }
  if (::fstat(fd, &out.st) != 0) {
    ::close(fd);
    return;
  }
  if (S_ISDIR(out.st.st_mode)) {
    out.result = ResolveResult::kDirectory;
  } else if (S_ISREG(out.st.st_mode)) {
    out.result = ResolveResult::kFile;
  } else {
    ::close(fd);  // fifos, devices: never opened
    return;
  }
  out.fd = fd;
}

bool RootDir::StatPlainName(const std::string& name, struct stat& st) {
  if (name.empty() || name.find('/') != std::string::npos || name == "." || name == "..") {
    return false;
  }
  if (!Refresh()) return false;
  return ::fstatat(fd_, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISREG(st.st_mode);
}

int RootDir::OpenForReading(const std::string& relative, const OpenedPath& found) {
  constexpr uint64_t kFlags = O_RDONLY | O_NONBLOCK | O_NOCTTY;
  int fd = -1;
  if (found.canonical.empty()) {
    if (fd_ >= 0) fd = OpenBeneath(fd_, relative, kFlags, kPlainBeneath);
  } else {
    do {
      fd = ::open(found.canonical.c_str(), kFlags | O_NOFOLLOW | O_CLOEXEC);
    } while (fd < 0 && errno == EINTR);
  }
  if (fd < 0) return -1;
  struct stat st {};
  // Only the very file that was looked up; a swap in between reads as gone.
  if (::fstat(fd, &st) != 0 || st.st_dev != found.st.st_dev || st.st_ino != found.st.st_ino ||
      !S_ISREG(st.st_mode)) {
    ::close(fd);
    return -1;
  }
  return fd;
}

}  // namespace quillon::web
