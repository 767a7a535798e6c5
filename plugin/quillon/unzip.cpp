// Parallel extraction: the central directory is read once per task with libzip, every entry is
// checked before anything is written, then the raw entry data is inflated on a shared pool.

#include <fcntl.h>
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
  explicit Pool(unsigned threads) {
    for (unsigned i = 0; i < threads; ++i) std::thread([this] { Run(); }).detach();
  }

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
};

struct Task {
  int32_t id = 0;
  quillon_unzip_progress progress = nullptr;
  quillon_unzip_success success = nullptr;
  quillon_unzip_error error = nullptr;

  // A zip_t is not thread-safe; workers take turns reading raw bytes and inflate outside it.
  std::mutex archiveMutex;
  zip_t* archive = nullptr;
  int targetFd = -1;
  std::vector<Entry> files;

  uint64_t total = 0;
  std::atomic<uint64_t> done{0};
  std::atomic<int> failure{0};

  // Held while calling back, so reports of one task never interleave or go backwards.
  std::mutex reportMutex;
  int reported = -1;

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
    std::lock_guard lock(reportMutex);
    if (Failed() || percent <= reported) return;
    reported = percent;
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

// Reads exactly `size` raw bytes; a short read means the data ends before its declared size.
int ReadRaw(Task& task, zip_file_t* file, uint8_t* out, size_t size) {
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

struct DecompressorDeleter {
  void operator()(libdeflate_decompressor* d) const { libdeflate_free_decompressor(d); }
};

int InflateWhole(Task& task, const Entry& entry, zip_file_t* file, Sink& sink) {
  thread_local std::unique_ptr<libdeflate_decompressor, DecompressorDeleter> decompressor(
      libdeflate_alloc_decompressor());
  if (!decompressor) return QUILLON_UNZIP_WRITE_FAILED;
  std::vector<uint8_t> input(entry.compressedSize);
  if (int code = ReadRaw(task, file, input.data(), input.size())) return code;
  std::vector<uint8_t> output(entry.size);
  size_t actual = 0;
  // The declared size bounds the output: a stream that wants more is refused, not grown into.
  auto result = libdeflate_deflate_decompress(decompressor.get(), input.data(), input.size(),
                                              output.data(), output.size(), &actual);
  if (result != LIBDEFLATE_SUCCESS || actual != entry.size) return QUILLON_UNZIP_CRC_MISMATCH;
  input = {};
  for (size_t at = 0; at < output.size(); at += kChunk) {
    size_t n = std::min(kChunk, output.size() - at);
    if (int code = sink.Put(output.data() + at, n, entry.size)) return code;
  }
  return 0;
}

int InflateStream(Task& task, const Entry& entry, zip_file_t* file, Sink& sink) {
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
      if (int code = ReadRaw(task, file, input.data(), n)) return code;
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

int CopyStored(Task& task, const Entry& entry, zip_file_t* file, Sink& sink) {
  if (entry.compressedSize != entry.size) return QUILLON_UNZIP_CRC_MISMATCH;
  std::vector<uint8_t> buffer(static_cast<size_t>(std::min<uint64_t>(kChunk, entry.size)));
  for (uint64_t left = entry.size; left > 0;) {
    size_t n = static_cast<size_t>(std::min<uint64_t>(kChunk, left));
    if (int code = ReadRaw(task, file, buffer.data(), n)) return code;
    if (int code = sink.Put(buffer.data(), n, entry.size)) return code;
    left -= n;
  }
  return 0;
}

// Returns 0, a QUILLON_UNZIP_* code, or -1 when stopped because another entry failed.
int ExtractFile(Task& task, const Entry& entry) {
  auto segments = Segments(entry.path);
  int parent = OpenDirs(task.targetFd, segments, segments.size() - 1, false);
  if (parent < 0) return -parent;
  std::string leaf(segments.back());
  // Unlinking first means an old symlink or hard link in its place is replaced, never written
  // through; O_EXCL then makes sure nothing appeared in between.
  unlinkat(parent, leaf.c_str(), 0);
  int fd = openat(parent, leaf.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
  if (fd < 0) {
    int code = ErrnoCode(errno);
    close(parent);
    return code;
  }

  int code = 0;
  ZipFile file(nullptr, ZipFileCloser{&task});
  {
    std::lock_guard lock(task.archiveMutex);
    file.reset(zip_fopen_index(task.archive, entry.index, ZIP_FL_COMPRESSED));
  }
  Sink sink{task, fd};
  if (!file) {
    code = QUILLON_UNZIP_OPEN_FAILED;
  } else if (!entry.deflated) {
    code = CopyStored(task, entry, file.get(), sink);
  } else if (entry.size <= kWholeEntryLimit && entry.compressedSize <= kWholeEntryLimit) {
    code = InflateWhole(task, entry, file.get(), sink);
  } else {
    code = InflateStream(task, entry, file.get(), sink);
  }
  file.reset();
  if (code == 0 && sink.crc != entry.crc) code = QUILLON_UNZIP_CRC_MISMATCH;
  if (close(fd) != 0 && code == 0) code = ErrnoCode(errno);
  // A file that is not known to be whole must not look like one.
  if (code != 0) unlinkat(parent, leaf.c_str(), 0);
  close(parent);
  return code;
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
    task.files.push_back(
        Entry{i, std::move(path), zs.size, zs.comp_size, zs.crc, zs.comp_method == ZIP_CM_DEFLATE});
    task.total += zs.size;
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
  for (const auto& dir : dirs) {
    auto segments = Segments(dir);
    int fd = OpenDirs(task.targetFd, segments, segments.size(), true);
    if (fd < 0) {
      LogEntry(task, "cannot make directory", dir);
      return -fd;
    }
    close(fd);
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
    task->pending = order.size();
    for (const Entry* entry : order) {
      SharedPool().Post([task, entry] {
        if (!task->Failed()) {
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
