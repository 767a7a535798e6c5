// Parallel extraction: the central directory is read once per task with libzip, every entry is
// checked before anything is written, then the raw entry data is inflated on a shared pool.
// Workers read raw data with pread at offsets taken from our own walk of the central directory
// (checked against libzip's entries and each local header); an entry whose offset cannot be
// confirmed is read through libzip instead, one reader at a time.

#include <fcntl.h>
#include <sys/resource.h>
#include <libdeflate.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zip.h>
#include <zlib.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <deque>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <map>
#include <set>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "log.h"
#include "quillon.h"

namespace quillon {
namespace {

// Entries up to this size are inflated in one libdeflate call (fastest); bigger ones stream
// through zlib so that a worker never holds a large entry's input and output at once.
constexpr uint64_t kWholeEntryLimit = uint64_t{16} << 20;
constexpr size_t kChunk = size_t{256} << 10;

// Detached threads that live as long as the process: a host may unload nothing and exit at
// any moment, and joining at static destruction would race with tasks still running.
class Pool {
 public:
  explicit Pool(unsigned threads) : size_(threads) {
    for (unsigned i = 0; i < threads; ++i) std::thread([this] { Run(); }).detach();
  }

  size_t Size() const { return size_; }

  void Post(std::function<void()> job) {
    {
      std::lock_guard lock(mutex_);
      jobs_.push_back(std::move(job));
    }
    ready_.notify_one();
  }

 private:
  void Run() {
    for (;;) {
      std::function<void()> job;
      {
        std::unique_lock lock(mutex_);
        ready_.wait(lock, [this] { return !jobs_.empty(); });
        job = std::move(jobs_.front());
        jobs_.pop_front();
      }
      job();
    }
  }

  const size_t size_;
  std::mutex mutex_;
  std::condition_variable ready_;
  std::deque<std::function<void()>> jobs_;
};

Pool& SharedPool() {
  // Leaked on purpose, see Pool.
  static Pool* pool = new Pool(std::max(1u, std::thread::hardware_concurrency()));
  return *pool;
}

struct Entry {
  zip_uint64_t index = 0;
  std::string path;  // relative, validated, no trailing slash
  uint64_t size = 0;
  uint64_t compressedSize = 0;
  uint32_t crc = 0;
  bool deflated = false;
  // Where the local header starts, from our own walk of the central directory; kNoOffset when
  // that walk did not agree with libzip, and the data is then read through libzip.
  uint64_t localOffset = 0;
  std::string rawName;  // as stored, to compare with the local header
  int parentFd = -1;    // the opened parent directory, or -1 to walk from the target
};

constexpr uint64_t kNoOffset = ~uint64_t{0};

struct Task {
  int32_t id = 0;
  quillon_unzip_progress progress = nullptr;
  quillon_unzip_success success = nullptr;
  quillon_unzip_error error = nullptr;

  // A zip_t is not thread-safe; workers take turns reading raw bytes and inflate outside it.
  std::mutex archiveMutex;
  zip_t* archive = nullptr;
  int archiveFd = -1;  // for pread, safe from any thread
  uint64_t archiveSize = 0;
  int targetFd = -1;
  std::vector<Entry> files;
  std::vector<int> dirFds;  // opened directories, closed when the task ends

  uint64_t total = 0;
  std::atomic<uint64_t> done{0};
  std::atomic<int> failure{0};

  // Held while calling back, so reports of one task never interleave or go backwards.
  std::mutex reportMutex;
  int reported = -1;
  std::atomic<int> reportedHint{-1};  // a copy of `reported` to skip the lock when nothing is new

  std::mutex pendingMutex;
  std::condition_variable idle;
  size_t pending = 0;

  bool Failed() const { return failure.load(std::memory_order_relaxed) != 0; }

  void Fail(int code) {
    int none = 0;
    failure.compare_exchange_strong(none, code);
  }

  void AddDone(uint64_t bytes) {
    uint64_t now = done.fetch_add(bytes) + bytes;
    int percent = total == 0 ? 100 : static_cast<int>(std::min<uint64_t>(now * 100 / total, 100));
    if (percent <= reportedHint.load(std::memory_order_relaxed)) return;
    std::lock_guard lock(reportMutex);
    if (Failed() || percent <= reported) return;
    reported = percent;
    reportedHint.store(percent, std::memory_order_relaxed);
    if (progress) progress(id, percent);
  }
};

int ErrnoCode(int err) {
  return err == ENOSPC || err == EDQUOT ? QUILLON_UNZIP_DISK_FULL : QUILLON_UNZIP_WRITE_FAILED;
}

// Every rule errs on refusing: a package that needs any of these names is broken anyway.
bool SafeName(std::string_view raw, std::string_view name) {
  if (name.empty() || raw.empty()) return false;
  for (std::string_view text : {raw, name}) {
    for (unsigned char c : text) {
      if (c < 0x20 || c == 0x7f || c == '\\') return false;
    }
  }
  if (name.front() == '/') return false;
  if (name.size() >= 2 && name[1] == ':' &&
      ((name[0] >= 'A' && name[0] <= 'Z') || (name[0] >= 'a' && name[0] <= 'z'))) {
    return false;
  }
  if (name.back() == '/') name.remove_suffix(1);
  size_t start = 0;
  for (;;) {
    size_t end = name.find('/', start);
    std::string_view segment = name.substr(start, end - start);
    if (segment.empty() || segment == "." || segment == "..") return false;
    if (end == std::string_view::npos) return true;
    start = end + 1;
  }
}

std::vector<std::string_view> Segments(std::string_view path) {
  std::vector<std::string_view> out;
  size_t start = 0;
  while (start <= path.size()) {
    size_t end = std::min(path.find('/', start), path.size());
    out.push_back(path.substr(start, end - start));
    start = end + 1;
  }
  return out;
}

// Opens (and with `create`, makes) each directory below `root` without following links, so a
// symlink planted in the target can never redirect a write. Returns an fd or -code.
int OpenDirs(int root, const std::vector<std::string_view>& segments, size_t count, bool create) {
  int current = dup(root);
  if (current < 0) return -ErrnoCode(errno);
  for (size_t i = 0; i < count; ++i) {
    std::string segment(segments[i]);
    int next = openat(current, segment.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (next < 0 && errno == ENOENT && create) {
      if (mkdirat(current, segment.c_str(), 0755) != 0 && errno != EEXIST) {
        int code = ErrnoCode(errno);
        close(current);
        return -code;
      }
      next = openat(current, segment.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    }
    if (next < 0) {
      int code = ErrnoCode(errno);
      struct stat st {};
      if (fstatat(current, segment.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISLNK(st.st_mode)) {
        code = QUILLON_UNZIP_UNSAFE_ENTRY;
      }
      close(current);
      return -code;
    }
    close(current);
    current = next;
  }
  return current;
}

int WriteAll(int fd, const uint8_t* data, size_t size) {
  while (size > 0) {
    ssize_t n = write(fd, data, size);
    if (n < 0) {
      if (errno == EINTR) continue;
      return ErrnoCode(errno);
    }
    data += n;
    size -= static_cast<size_t>(n);
  }
  return 0;
}

// Where inflated bytes go: the file, the running checksum and the task's progress.
struct Sink {
  Task& task;
  int fd;
  uint32_t crc = 0;
  uint64_t written = 0;

  int Put(const uint8_t* data, size_t size, uint64_t limit) {
    if (task.Failed()) return -1;
    if (written + size > limit) return QUILLON_UNZIP_CRC_MISMATCH;
    if (int code = WriteAll(fd, data, size)) return code;
    crc = libdeflate_crc32(crc, data, size);
    written += size;
    task.AddDone(size);
    return 0;
  }
};

struct ZipFileCloser {
  Task* task;
  void operator()(zip_file_t* file) const {
    std::lock_guard lock(task->archiveMutex);
    zip_fclose(file);
  }
};
using ZipFile = std::unique_ptr<zip_file_t, ZipFileCloser>;

// The raw bytes of one entry: either pread at a confirmed offset, or libzip under the lock.
struct RawSource {
  Task& task;
  zip_file_t* file = nullptr;  // set: read through libzip
  uint64_t position = 0;       // otherwise: the next offset in the archive file
  uint64_t end = 0;

  // Reads exactly `size` raw bytes; a short read means the data ends before its declared size.
  int Read(uint8_t* out, size_t size) {
    if (file) {
      std::lock_guard lock(task.archiveMutex);
      while (size > 0) {
        zip_int64_t n = zip_fread(file, out, size);
        if (n < 0) return QUILLON_UNZIP_OPEN_FAILED;
        if (n == 0) return QUILLON_UNZIP_CRC_MISMATCH;
        out += n;
        size -= static_cast<size_t>(n);
      }
      return 0;
    }
    if (size > end - position) return QUILLON_UNZIP_CRC_MISMATCH;
    while (size > 0) {
      ssize_t n = pread(task.archiveFd, out, size, static_cast<off_t>(position));
      if (n < 0) {
        if (errno == EINTR) continue;
        return QUILLON_UNZIP_OPEN_FAILED;
      }
      if (n == 0) return QUILLON_UNZIP_CRC_MISMATCH;
      out += n;
      size -= static_cast<size_t>(n);
      position += static_cast<uint64_t>(n);
    }
    return 0;
  }
};

uint16_t Le16(const uint8_t* p) { return static_cast<uint16_t>(p[0] | (p[1] << 8)); }
uint32_t Le32(const uint8_t* p) { return Le16(p) | (static_cast<uint32_t>(Le16(p + 2)) << 16); }
uint64_t Le64(const uint8_t* p) { return Le32(p) | (static_cast<uint64_t>(Le32(p + 4)) << 32); }

// Finds where the entry's data starts from its local header, or fails so the caller can fall
// back to libzip. The header must carry the same name as the central directory.
bool LocateData(const Task& task, const Entry& entry, uint64_t& start) {
  if (entry.localOffset == kNoOffset) return false;
  constexpr size_t kFixed = 30;
  uint8_t header[kFixed + 512];
  size_t want = std::min(sizeof header, kFixed + entry.rawName.size());
  if (entry.localOffset > task.archiveSize || task.archiveSize - entry.localOffset < want) {
    return false;
  }
  ssize_t n;
  do {
    n = pread(task.archiveFd, header, want, static_cast<off_t>(entry.localOffset));
  } while (n < 0 && errno == EINTR);
  if (n != static_cast<ssize_t>(want) || Le32(header) != 0x04034b50) return false;
  size_t nameLength = Le16(header + 26);
  size_t extraLength = Le16(header + 28);
  if (nameLength != entry.rawName.size() || kFixed + nameLength > want ||
      std::memcmp(header + kFixed, entry.rawName.data(), nameLength) != 0) {
    return false;
  }
  start = entry.localOffset + kFixed + nameLength + extraLength;
  return start <= task.archiveSize && task.archiveSize - start >= entry.compressedSize;
}

// Per-thread buffers reused across entries; big ones are given back so idle threads hold little.
struct Scratch {
  std::vector<uint8_t> input, output;
  void Trim() {
    constexpr size_t kKeep = size_t{1} << 20;
    if (input.capacity() > kKeep) input = {};
    if (output.capacity() > kKeep) output = {};
  }
};

Scratch& ThreadScratch() {
  thread_local Scratch scratch;
  return scratch;
}

struct DecompressorDeleter {
  void operator()(libdeflate_decompressor* d) const { libdeflate_free_decompressor(d); }
};

int InflateWhole(const Entry& entry, RawSource& source, Sink& sink) {
  thread_local std::unique_ptr<libdeflate_decompressor, DecompressorDeleter> decompressor(
      libdeflate_alloc_decompressor());
  if (!decompressor) return QUILLON_UNZIP_WRITE_FAILED;
  Scratch& scratch = ThreadScratch();
  std::vector<uint8_t>& input = scratch.input;
  std::vector<uint8_t>& output = scratch.output;
  input.resize(entry.compressedSize);
  if (int code = source.Read(input.data(), input.size())) return code;
  output.resize(entry.size);
  size_t actual = 0;
  // The declared size bounds the output: a stream that wants more is refused, not grown into.
  auto result = libdeflate_deflate_decompress(decompressor.get(), input.data(), input.size(),
                                              output.data(), output.size(), &actual);
  if (result != LIBDEFLATE_SUCCESS || actual != entry.size) return QUILLON_UNZIP_CRC_MISMATCH;
  for (size_t at = 0; at < output.size(); at += kChunk) {
    size_t n = std::min(kChunk, output.size() - at);
    if (int code = sink.Put(output.data() + at, n, entry.size)) return code;
  }
  return 0;
}

int InflateStream(const Entry& entry, RawSource& source, Sink& sink) {
  z_stream stream{};
  if (inflateInit2(&stream, -MAX_WBITS) != Z_OK) return QUILLON_UNZIP_WRITE_FAILED;
  std::unique_ptr<z_stream, int (*)(z_stream*)> guard(&stream, inflateEnd);
  std::vector<uint8_t> input(kChunk), output(kChunk);
  uint64_t remaining = entry.compressedSize;
  bool ended = false;
  while (!ended) {
    if (stream.avail_in == 0) {
      if (remaining == 0) return QUILLON_UNZIP_CRC_MISMATCH;
      size_t n = static_cast<size_t>(std::min<uint64_t>(kChunk, remaining));
      if (int code = source.Read(input.data(), n)) return code;
      remaining -= n;
      stream.next_in = input.data();
      stream.avail_in = static_cast<uInt>(n);
    }
    stream.next_out = output.data();
    stream.avail_out = static_cast<uInt>(output.size());
    int rc = inflate(&stream, Z_NO_FLUSH);
    if (rc != Z_OK && rc != Z_STREAM_END && rc != Z_BUF_ERROR) return QUILLON_UNZIP_CRC_MISMATCH;
    ended = rc == Z_STREAM_END;
    if (int code = sink.Put(output.data(), output.size() - stream.avail_out, entry.size)) {
      return code;
    }
  }
  return sink.written == entry.size ? 0 : QUILLON_UNZIP_CRC_MISMATCH;
}

int CopyStored(const Entry& entry, RawSource& source, Sink& sink) {
  if (entry.compressedSize != entry.size) return QUILLON_UNZIP_CRC_MISMATCH;
  std::vector<uint8_t>& buffer = ThreadScratch().input;
  buffer.resize(static_cast<size_t>(std::min<uint64_t>(kChunk, entry.size)));
  for (uint64_t left = entry.size; left > 0;) {
    size_t n = static_cast<size_t>(std::min<uint64_t>(kChunk, left));
    if (int code = source.Read(buffer.data(), n)) return code;
    if (int code = sink.Put(buffer.data(), n, entry.size)) return code;
    left -= n;
  }
  return 0;
}

// Creates the entry's file; never writes through anything already in its place. The common case
// (nothing there) costs one openat; otherwise the old entry is unlinked, so an old symlink or
// hard link is replaced, never written through, and O_EXCL makes sure nothing appeared between.
int CreateLeaf(int parent, const char* leaf) {
  constexpr int kFlags = O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC;
  int fd = openat(parent, leaf, kFlags, 0644);
  if (fd < 0 && errno == EEXIST) {
    unlinkat(parent, leaf, 0);
    fd = openat(parent, leaf, kFlags, 0644);
  }
  return fd;
}

// Returns 0, a QUILLON_UNZIP_* code, or -1 when stopped because another entry failed.
int ExtractFile(Task& task, const Entry& entry) {
  int parent = -1;
  bool ownParent = false;
  std::string leaf;
  if (entry.parentFd >= 0) {
    parent = entry.parentFd;
    size_t slash = entry.path.rfind('/');
    leaf = slash == std::string::npos ? entry.path : entry.path.substr(slash + 1);
  } else {
    auto segments = Segments(entry.path);
    parent = OpenDirs(task.targetFd, segments, segments.size() - 1, false);
    if (parent < 0) return -parent;
    ownParent = true;
    leaf = std::string(segments.back());
  }
  int fd = CreateLeaf(parent, leaf.c_str());
  if (fd < 0) {
    int code = ErrnoCode(errno);
    if (ownParent) close(parent);
    return code;
  }

  int code = 0;
  ZipFile file(nullptr, ZipFileCloser{&task});
  RawSource source{task};
  uint64_t start = 0;
  bool opened = true;
  if (LocateData(task, entry, start)) {
    source.position = start;
    source.end = start + entry.compressedSize;
  } else {
    std::lock_guard lock(task.archiveMutex);
    file.reset(zip_fopen_index(task.archive, entry.index, ZIP_FL_COMPRESSED));
    source.file = file.get();
    opened = file != nullptr;
  }
  Sink sink{task, fd};
  if (!opened) {
    code = QUILLON_UNZIP_OPEN_FAILED;
  } else if (!entry.deflated) {
    code = CopyStored(entry, source, sink);
  } else if (entry.size <= kWholeEntryLimit && entry.compressedSize <= kWholeEntryLimit) {
    code = InflateWhole(entry, source, sink);
  } else {
    code = InflateStream(entry, source, sink);
  }
  ThreadScratch().Trim();
  file.reset();
  if (code == 0 && sink.crc != entry.crc) code = QUILLON_UNZIP_CRC_MISMATCH;
  if (close(fd) != 0 && code == 0) code = ErrnoCode(errno);
  // A file that is not known to be whole must not look like one.
  if (code != 0) unlinkat(parent, leaf.c_str(), 0);
  if (ownParent) close(parent);
  return code;
}

// Our own walk of the end record and the central directory, for each entry's local header
// offset (libzip keeps those private). Returns the raw names and offsets in directory order, or
// nothing when anything looks unusual; libzip stays the judge of the archive's validity.
struct CentralRecord {
  std::string rawName;
  uint64_t localOffset;
};

bool PreadAll(int fd, uint8_t* out, size_t size, uint64_t offset) {
  while (size > 0) {
    ssize_t n = pread(fd, out, size, static_cast<off_t>(offset));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    out += n;
    size -= static_cast<size_t>(n);
    offset += static_cast<uint64_t>(n);
  }
  return true;
}

std::vector<CentralRecord> ReadCentralDirectory(int fd, uint64_t fileSize, uint64_t expected) {
  constexpr size_t kEnd = 22;
  if (fileSize < kEnd) return {};
  size_t tailSize = static_cast<size_t>(std::min<uint64_t>(fileSize, kEnd + 0xffff));
  std::vector<uint8_t> tail(tailSize);
  uint64_t tailStart = fileSize - tailSize;
  if (!PreadAll(fd, tail.data(), tailSize, tailStart)) return {};
  for (size_t at = tailSize - kEnd + 1; at-- > 0;) {
    const uint8_t* e = tail.data() + at;
    if (Le32(e) != 0x06054b50) continue;
    if (at + kEnd + Le16(e + 20) != tailSize) continue;  // the comment must end the file
    uint64_t entries = Le16(e + 10);
    uint64_t cdSize = Le32(e + 12);
    uint64_t cdOffset = Le32(e + 16);
    if (entries == 0xffff || cdSize == 0xffffffff || cdOffset == 0xffffffff) {
      // Zip64: the locator sits right before the end record.
      uint64_t endAt = tailStart + at;
      if (endAt < 20) return {};
      uint8_t locator[20];
      if (!PreadAll(fd, locator, sizeof locator, endAt - 20) || Le32(locator) != 0x07064b50) {
        return {};
      }
      uint64_t end64 = Le64(locator + 8);
      uint8_t record[56];
      if (end64 > fileSize || fileSize - end64 < sizeof record ||
          !PreadAll(fd, record, sizeof record, end64) || Le32(record) != 0x06064b50) {
        return {};
      }
      entries = Le64(record + 32);
      cdSize = Le64(record + 40);
      cdOffset = Le64(record + 48);
    }
    if (entries != expected || cdOffset > fileSize || fileSize - cdOffset < cdSize) return {};
    if (cdSize > (uint64_t{1} << 31) || entries > cdSize / 46) return {};
    std::vector<uint8_t> cd(static_cast<size_t>(cdSize));
    if (!PreadAll(fd, cd.data(), cd.size(), cdOffset)) return {};
    std::vector<CentralRecord> out;
    out.reserve(static_cast<size_t>(entries));
    size_t pos = 0;
    for (uint64_t i = 0; i < entries; ++i) {
      if (cd.size() - pos < 46) return {};
      const uint8_t* h = cd.data() + pos;
      if (Le32(h) != 0x02014b50) return {};
      size_t nameLength = Le16(h + 28), extraLength = Le16(h + 30), commentLength = Le16(h + 32);
      if (cd.size() - pos - 46 < nameLength + extraLength + commentLength) return {};
      uint64_t offset = Le32(h + 42);
      if (offset == 0xffffffff) {
        // The zip64 field holds, in order, only the values whose 32-bit field is saturated.
        size_t skip = (Le32(h + 24) == 0xffffffff ? 8 : 0) + (Le32(h + 20) == 0xffffffff ? 8 : 0);
        const uint8_t* extra = h + 46 + nameLength;
        bool found = false;
        for (size_t x = 0; x + 4 <= extraLength;) {
          uint16_t id = Le16(extra + x), length = Le16(extra + x + 2);
          if (x + 4 + length > extraLength) break;
          if (id == 0x0001 && length >= skip + 8) {
            offset = Le64(extra + x + 4 + skip);
            found = true;
            break;
          }
          x += 4 + length;
        }
        if (!found) return {};
      }
      out.push_back({std::string(reinterpret_cast<const char*>(h + 46), nameLength), offset});
      pos += 46 + nameLength + extraLength + commentLength;
    }
    return out;
  }
  return {};
}

int OpenCode(int zipError) {
  switch (zipError) {
    case ZIP_ER_NOENT:
    case ZIP_ER_OPEN:
    case ZIP_ER_READ:
    case ZIP_ER_SEEK:
    case ZIP_ER_MEMORY:
    case ZIP_ER_INVAL:
      return QUILLON_UNZIP_OPEN_FAILED;
    default:
      return QUILLON_UNZIP_NOT_A_ZIP;
  }
}

void LogEntry(const Task& task, std::string_view what, std::string_view name) {
  Log("unzip " + std::to_string(task.id) + ": " + std::string(what) + " '" + std::string(name) +
      "'");
}

// Opens the archive, checks every entry and makes the directories. Nothing is written before
// all entries have passed, so a hostile archive leaves no trace.
int Prepare(Task& task, const char* filePath, const char* targetPath) {
  if (!filePath) return QUILLON_UNZIP_OPEN_FAILED;
  if (!targetPath || !*targetPath) return QUILLON_UNZIP_WRITE_FAILED;
  struct stat st {};
  if (stat(filePath, &st) != 0) return QUILLON_UNZIP_OPEN_FAILED;
  // libzip opens an empty file as an empty archive.
  if (S_ISREG(st.st_mode) && st.st_size == 0) return QUILLON_UNZIP_NOT_A_ZIP;
  int zipError = 0;
  task.archive = zip_open(filePath, ZIP_RDONLY, &zipError);
  if (!task.archive) return OpenCode(zipError);

  zip_int64_t count = zip_get_num_entries(task.archive, 0);
  if (count < 0) return QUILLON_UNZIP_NOT_A_ZIP;
  // Our own offsets are only a faster way to the data: without them, libzip reads it.
  std::vector<CentralRecord> records;
  task.archiveFd = open(filePath, O_RDONLY | O_CLOEXEC);
  if (task.archiveFd >= 0) {
    struct stat opened {};
    if (fstat(task.archiveFd, &opened) == 0 && S_ISREG(opened.st_mode)) {
      task.archiveSize = static_cast<uint64_t>(opened.st_size);
      records = ReadCentralDirectory(task.archiveFd, task.archiveSize,
                                     static_cast<uint64_t>(count));
    }
  }
  std::set<std::string> files, dirs;
  for (zip_uint64_t i = 0; i < static_cast<zip_uint64_t>(count); ++i) {
    zip_stat_t zs;
    zip_stat_init(&zs);
    const char* raw = zip_get_name(task.archive, i, ZIP_FL_ENC_RAW);
    if (!raw || zip_stat_index(task.archive, i, 0, &zs) != 0 || !zs.name) {
      return QUILLON_UNZIP_NOT_A_ZIP;
    }
    constexpr zip_uint64_t kNeeded = ZIP_STAT_SIZE | ZIP_STAT_COMP_SIZE | ZIP_STAT_CRC |
                                     ZIP_STAT_COMP_METHOD | ZIP_STAT_ENCRYPTION_METHOD;
    if ((zs.valid & kNeeded) != kNeeded) return QUILLON_UNZIP_NOT_A_ZIP;
    std::string_view name = zs.name;
    if (!SafeName(raw, name)) {
      LogEntry(task, "unsafe entry", raw);
      return QUILLON_UNZIP_UNSAFE_ENTRY;
    }
    zip_uint8_t opsys = 0;
    zip_uint32_t attributes = 0;
    if (zip_file_get_external_attributes(task.archive, i, 0, &opsys, &attributes) != 0) {
      return QUILLON_UNZIP_NOT_A_ZIP;
    }
    mode_t mode = static_cast<mode_t>(attributes >> 16);
    bool unixMode = opsys == ZIP_OPSYS_UNIX;
    if (unixMode && S_ISLNK(mode)) {
      LogEntry(task, "link entry", name);
      return QUILLON_UNZIP_UNSAFE_ENTRY;
    }
    bool isDir = name.back() == '/' || (unixMode && S_ISDIR(mode));
    std::string path(name.back() == '/' ? name.substr(0, name.size() - 1) : name);
    if (isDir && dirs.count(path)) continue;
    // A later duplicate would race an earlier one on disk, and which content wins is undefined.
    if (files.count(path) || dirs.count(path)) {
      LogEntry(task, "duplicate entry", name);
      return QUILLON_UNZIP_UNSAFE_ENTRY;
    }
    if (isDir) {
      dirs.insert(path);
      continue;
    }
    if (zs.encryption_method != ZIP_EM_NONE ||
        (zs.comp_method != ZIP_CM_STORE && zs.comp_method != ZIP_CM_DEFLATE)) {
      LogEntry(task, "unsupported method", name);
      return QUILLON_UNZIP_UNSUPPORTED_METHOD;
    }
    files.insert(path);
    Entry entry;
    entry.index = i;
    entry.path = std::move(path);
    entry.size = zs.size;
    entry.compressedSize = zs.comp_size;
    entry.crc = zs.crc;
    entry.deflated = zs.comp_method == ZIP_CM_DEFLATE;
    entry.localOffset = kNoOffset;
    if (i < records.size() && records[i].rawName == raw) {
      entry.localOffset = records[i].localOffset;
      entry.rawName = std::move(records[i].rawName);
    }
    task.files.push_back(std::move(entry));
    task.total += zs.size;
  }
  // Every ancestor of a directory is made anyway; listing them lets each be opened from its parent.
  for (const auto& dir : std::vector<std::string>(dirs.begin(), dirs.end())) {
    for (size_t slash = dir.find('/'); slash != std::string::npos; slash = dir.find('/', slash + 1)) {
      dirs.insert(dir.substr(0, slash));
    }
  }
  for (const auto& file : task.files) {
    for (size_t slash = file.path.find('/'); slash != std::string::npos;
         slash = file.path.find('/', slash + 1)) {
      std::string parent = file.path.substr(0, slash);
      if (files.count(parent)) {
        LogEntry(task, "file used as a directory", parent);
        return QUILLON_UNZIP_UNSAFE_ENTRY;
      }
      dirs.insert(std::move(parent));
    }
  }

  std::error_code ec;
  std::filesystem::create_directories(targetPath, ec);
  if (ec) return ErrnoCode(ec.value());
  task.targetFd = open(targetPath, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (task.targetFd < 0) return ErrnoCode(errno);
  // Each directory is opened once, below its already opened parent (a set lists a parent before
  // its children), and the files are created through those fds: no path is walked again. Only a
  // quarter of the fd limit is kept open; directories past that, and what lies below them, walk
  // their path from the target instead.
  struct rlimit limit {};
  uint64_t keep = 4096;
  if (getrlimit(RLIMIT_NOFILE, &limit) == 0 && limit.rlim_cur != RLIM_INFINITY) {
    keep = std::min<uint64_t>(keep, limit.rlim_cur / 4);
  }
  std::map<std::string_view, int> opened;
  for (const auto& dir : dirs) {
    size_t slash = dir.rfind('/');
    int parent = task.targetFd;
    std::string_view leaf = dir;
    if (slash != std::string::npos) {
      auto it = opened.find(std::string_view(dir).substr(0, slash));
      if (it != opened.end()) {
        parent = it->second;
        leaf = std::string_view(dir).substr(slash + 1);
      }
    }
    auto segments = Segments(leaf);
    int fd = OpenDirs(parent, segments, segments.size(), true);
    if (fd < 0) {
      LogEntry(task, "cannot make directory", dir);
      return -fd;
    }
    if (task.dirFds.size() < keep) {
      task.dirFds.push_back(fd);
      opened.emplace(dir, fd);
    } else {
      close(fd);
    }
  }
  for (auto& file : task.files) {
    size_t slash = file.path.rfind('/');
    if (slash == std::string::npos) {
      file.parentFd = task.targetFd;
    } else if (auto it = opened.find(std::string_view(file.path).substr(0, slash));
               it != opened.end()) {
      file.parentFd = it->second;
    }
  }
  return 0;
}

void Run(std::shared_ptr<Task> task, std::string filePath, std::string targetPath, bool hasFile,
         bool hasTarget) {
  int code = Prepare(*task, hasFile ? filePath.c_str() : nullptr,
                     hasTarget ? targetPath.c_str() : nullptr);
  if (code != 0) {
    task->Fail(code);
  } else if (!task->files.empty()) {
    // Largest first, so one big entry does not start last and leave the other workers idle.
    std::vector<const Entry*> order;
    for (const auto& entry : task->files) order.push_back(&entry);
    std::stable_sort(order.begin(), order.end(),
                     [](const Entry* a, const Entry* b) { return a->size > b->size; });
    // One job per pool thread, each taking the next entry until none is left: no per-entry
    // queueing, and small entries cost no more than their own work.
    auto next = std::make_shared<std::atomic<size_t>>(0);
    auto shared = std::make_shared<std::vector<const Entry*>>(std::move(order));
    size_t jobs = std::min<size_t>(shared->size(), SharedPool().Size());
    task->pending = jobs;
    for (size_t j = 0; j < jobs; ++j) {
      SharedPool().Post([task, next, shared] {
        for (size_t i; !task->Failed() && (i = next->fetch_add(1)) < shared->size();) {
          const Entry* entry = (*shared)[i];
          int result = ExtractFile(*task, *entry);
          if (result > 0) {
            LogEntry(*task, "cannot extract (" + std::to_string(result) + ")", entry->path);
            task->Fail(result);
          }
        }
        std::lock_guard lock(task->pendingMutex);
        if (--task->pending == 0) task->idle.notify_all();
      });
    }
    std::unique_lock lock(task->pendingMutex);
    task->idle.wait(lock, [&] { return task->pending == 0; });
  }
  if (task->archive) zip_discard(task->archive);
  task->archive = nullptr;
  for (int fd : task->dirFds) close(fd);
  task->dirFds.clear();
  if (task->archiveFd >= 0) close(task->archiveFd);
  task->archiveFd = -1;
  if (task->targetFd >= 0) close(task->targetFd);
  task->targetFd = -1;

  std::lock_guard lock(task->reportMutex);
  if (int failure = task->failure.load()) {
    if (task->error) task->error(task->id, failure);
    return;
  }
  if (task->reported < 100 && task->progress) task->progress(task->id, 100);
  task->reported = 100;
  if (task->success) task->success(task->id);
}

}  // namespace
}  // namespace quillon

extern "C" void un_zip(int32_t taskid, const char* filePath, const char* targetPath,
                       quillon_unzip_progress progress, quillon_unzip_success success,
                       quillon_unzip_error error) {
  // libzip's zip_open calls mktime per entry; without TZ glibc re-reads the zone file under a
  // global lock each time. Done before our first thread so no thread of ours races setenv.
  static std::once_flag zone;
  std::call_once(zone, [] {
    setenv("TZ", ":/etc/localtime", 0);
    tzset();
    quillon::SharedPool();
  });
  auto task = std::make_shared<quillon::Task>();
  task->id = taskid;
  task->progress = progress;
  task->success = success;
  task->error = error;
  try {
    std::thread(quillon::Run, task, std::string(filePath ? filePath : ""),
                std::string(targetPath ? targetPath : ""), filePath != nullptr,
                targetPath != nullptr)
        .detach();
  } catch (const std::system_error&) {
    quillon::Log("unzip " + std::to_string(taskid) + ": cannot start a thread");
    if (error) error(taskid, QUILLON_UNZIP_OPEN_FAILED);
  }
}
