#include "web_server_cache.h"

#include <unistd.h>

#include <cerrno>

namespace quillon::web {
namespace {

// Files small enough to keep whole, and how much one thread keeps at most.
constexpr uint64_t kCacheFileLimit = 64 * 1024;
constexpr size_t kCacheTotalLimit = 16 * 1024 * 1024;
// How long a file must have been left alone before it is kept.
constexpr std::time_t kSettleSeconds = 2;

bool SameFile(const struct stat& a, const struct stat& b) {
  return a.st_dev == b.st_dev && a.st_ino == b.st_ino && a.st_size == b.st_size &&
         a.st_mtim.tv_sec == b.st_mtim.tv_sec && a.st_mtim.tv_nsec == b.st_mtim.tv_nsec &&
         a.st_ctim.tv_sec == b.st_ctim.tv_sec && a.st_ctim.tv_nsec == b.st_ctim.tv_nsec;
}

}  // namespace

std::shared_ptr<const CachedFile> FileCache::FreshInRoot(const std::string& name,
                                                         RootDir& root) const {
  const auto it = files_.find(name);
  if (it == files_.end()) return nullptr;
  struct stat st {};
  if (!root.StatPlainName(name, st) || !SameFile(it->second->st, st)) return nullptr;
  return it->second;
}

std::shared_ptr<const CachedFile> FileCache::Fresh(const std::string& relative,
                                                   const OpenedPath& found) {
  if (!found.canonical.empty()) return nullptr;
  const auto it = files_.find(relative);
  if (it == files_.end()) return nullptr;
  if (SameFile(it->second->st, found.st)) return it->second;
  bytes_ -= it->second->body.size() + it->second->header.size();
  files_.erase(it);
  return nullptr;
}

bool FileCache::Admits(const OpenedPath& found) const {
  if (!found.canonical.empty()) return false;
  const struct stat& st = found.st;
  if (static_cast<uint64_t>(st.st_size) > kCacheFileLimit) return false;
  const std::time_t now = now_();
  return st.st_mtim.tv_sec + kSettleSeconds <= now && st.st_ctim.tv_sec + kSettleSeconds <= now;
}

std::shared_ptr<const CachedFile> FileCache::Load(const std::string& relative,
                                                  const OpenedPath& found, int fd,
                                                  std::string header) {
  const struct stat& st = found.st;
  auto file = std::make_shared<CachedFile>();
  file->body.resize(static_cast<size_t>(st.st_size));
  size_t got = 0;
  while (got < file->body.size()) {
    const ssize_t n =
        ::pread(fd, file->body.data() + got, file->body.size() - got, static_cast<off_t>(got));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return nullptr;
    got += static_cast<size_t>(n);
  }
  struct stat after {};
  if (::fstat(fd, &after) != 0 || !SameFile(after, st)) return nullptr;
  file->st = st;
  file->header = std::move(header);

  const size_t cost = file->body.size() + file->header.size();
  if (bytes_ + cost > kCacheTotalLimit) {
    files_.clear();
    bytes_ = 0;
  }
  bytes_ += cost;
  files_[relative] = file;
  return file;
}

}  // namespace quillon::web
