#pragma once

// The small files one server thread keeps whole, each with the ready header
// of its plain 200 answer, so a repeated request costs one look at the disk
// and one write.

#include <sys/stat.h>

#include <cstddef>
#include <cstdint>
#include <ctime>
#include <memory>
#include <string>
#include <unordered_map>

#include "web_server_path.h"

namespace quillon::web {

// One small file as read, with the full header of a plain keep-alive 200.
struct CachedFile {
  struct stat st {};
  std::string body;
  std::string header;  // status line through the blank line
};

// Keyed by the path under the root; only paths found without links, so the
// key names the file itself. Every use re-checks the file on disk first.
// Not thread-safe: each server thread has its own.
class FileCache {
 public:
  using Clock = std::time_t (*)();

  explicit FileCache(Clock now = [] { return std::time(nullptr); }) : now_(now) {}

  // The copy of `name`, a file right in the root, if the file there is still
  // exactly what was read: one look at the disk, no lookup below the root.
  std::shared_ptr<const CachedFile> FreshInRoot(const std::string& name, RootDir& root) const;

  // The copy of the file `found` at `relative` if it is, on disk, still
  // exactly what was read; a stale copy is dropped.
  std::shared_ptr<const CachedFile> Fresh(const std::string& relative, const OpenedPath& found);

  // Whether the file `found` may be kept: found without links, small, and
  // settled (a file changed this very moment might change again within one
  // timestamp tick, unseen by its size and times).
  bool Admits(const OpenedPath& found) const;

  // Reads the admitted file open at `fd` whole and keeps it under `relative`
  // with `header`; null when it changed while read.
  std::shared_ptr<const CachedFile> Load(const std::string& relative, const OpenedPath& found,
                                         int fd, std::string header);

 private:
  Clock now_;
  std::unordered_map<std::string, std::shared_ptr<const CachedFile>> files_;
  size_t bytes_ = 0;
};

}  // namespace quillon::web
