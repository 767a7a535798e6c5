#pragma once

// One extraction as its steps share it: what was found in the archive, the
// descriptors opened for it, and how far it has come.

#include <zip.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

#include "fd.h"
#include "quillon.h"

namespace quillon::unzip {

// A local header offset our own walk of the central directory could not confirm.
constexpr uint64_t kNoOffset = ~uint64_t{0};

struct Entry {
  zip_uint64_t index = 0;
  std::string path;  // relative, validated, no trailing slash
  uint64_t size = 0;
  uint64_t compressed_size = 0;
  uint32_t crc = 0;
  bool deflated = false;
  // Where the local header starts, from our own walk of the central directory; kNoOffset when
  // that walk did not agree with libzip, and the data is then read through libzip.
  uint64_t local_offset = kNoOffset;
  std::string raw_name;  // as stored, to compare with the local header
  int parent_fd = -1;    // the opened parent directory, or -1 to walk from the target
};

struct Task {
  int32_t id = 0;
  quillon_unzip_progress progress = nullptr;
  quillon_unzip_success success = nullptr;
  quillon_unzip_error error = nullptr;

  // A zip_t is not thread-safe; workers take turns reading raw bytes and inflate outside it.
  std::mutex archive_mutex;
  zip_t* archive = nullptr;
  Fd archive_fd;  // for pread, safe from any thread
  uint64_t archive_size = 0;
  Fd target_fd;
  std::vector<Entry> files;
  std::vector<Fd> dir_fds;  // opened directories, closed when the task ends

  uint64_t total = 0;
  std::atomic<uint64_t> done{0};
  std::atomic<int> failure{0};

  // Held while calling back, so reports of one task never interleave or go backwards.
  std::mutex report_mutex;
  int reported = -1;
  std::atomic<int> reported_hint{-1};  // a copy of `reported` to skip the lock when nothing is new

  bool Failed() const { return failure.load(std::memory_order_relaxed) != 0; }

  void Fail(int code) {
    int none = 0;
    failure.compare_exchange_strong(none, code);
  }

  void AddDone(uint64_t bytes) {
    uint64_t now = done.fetch_add(bytes) + bytes;
    int percent = total == 0 ? 100 : static_cast<int>(std::min<uint64_t>(now * 100 / total, 100));
    if (percent <= reported_hint.load(std::memory_order_relaxed)) return;
    std::lock_guard lock(report_mutex);
    if (Failed() || percent <= reported) return;
    reported = percent;
    reported_hint.store(percent, std::memory_order_relaxed);
    if (progress) progress(id, percent);
  }
};

// The code for a write the system refused with `err`.
inline int ErrnoCode(int err) {
  return err == ENOSPC || err == EDQUOT ? QUILLON_UNZIP_DISK_FULL : QUILLON_UNZIP_WRITE_FAILED;
}

}  // namespace quillon::unzip
