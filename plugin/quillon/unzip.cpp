// Parallel extraction: the central directory is read once per task with libzip, every entry is
// checked before anything is written, then the raw entry data is inflated on one thread per CPU
// allowed. Workers read raw data with pread at offsets taken from our own walk of the central
// directory (checked against libzip's entries and each local header); an entry whose offset cannot
// be confirmed is read through libzip instead, one reader at a time.

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zip.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <string_view>
#include <system_error>
#include <thread>
#include <vector>

#include "cpu_affinity.h"
#include "log.h"
#include "quillon.h"
#include "unzip_central_directory.h"
#include "unzip_extract.h"
#include "unzip_names.h"
#include "unzip_task.h"

namespace quillon::unzip {
namespace {

int OpenCode(int zip_error) {
  switch (zip_error) {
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

// Refuses what cannot be an archive to extract, or a place to extract it to.
int Validate(const char* file_path, const char* target_path) {
  if (!file_path) return QUILLON_UNZIP_OPEN_FAILED;
  if (!target_path || !*target_path) return QUILLON_UNZIP_WRITE_FAILED;
  struct stat st {};
  if (stat(file_path, &st) != 0) return QUILLON_UNZIP_OPEN_FAILED;
  // libzip opens an empty file as an empty archive.
  if (S_ISREG(st.st_mode) && st.st_size == 0) return QUILLON_UNZIP_NOT_A_ZIP;
  return 0;
}

// Opens the archive with libzip, and once more for pread with our own walk of its directory.
int OpenArchive(Task& task, const char* file_path, std::vector<CentralRecord>& records) {
  int zip_error = 0;
  task.archive = zip_open(file_path, ZIP_RDONLY, &zip_error);
  if (!task.archive) return OpenCode(zip_error);
  zip_int64_t count = zip_get_num_entries(task.archive, 0);
  if (count < 0) return QUILLON_UNZIP_NOT_A_ZIP;
  // Our own offsets are only a faster way to the data: without them, libzip reads it.
  task.archive_fd = Fd(open(file_path, O_RDONLY | O_CLOEXEC));
  if (task.archive_fd.valid()) {
    struct stat opened {};
    if (fstat(task.archive_fd.get(), &opened) == 0 && S_ISREG(opened.st_mode)) {
      task.archive_size = static_cast<uint64_t>(opened.st_size);
      records = ReadCentralDirectory(task.archive_fd.get(), task.archive_size,
                                     static_cast<uint64_t>(count));
    }
  }
  return 0;
}

// Checks every entry of the open archive and lists its files and directories.
int CollectEntries(Task& task, std::vector<CentralRecord>& records, EntryPaths& paths) {
  const auto count = static_cast<zip_uint64_t>(zip_get_num_entries(task.archive, 0));
  for (zip_uint64_t i = 0; i < count; ++i) {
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
    if (!IsSafeEntryName(raw, name)) {
      LogEntry(task, "unsafe entry", raw);
      return QUILLON_UNZIP_UNSAFE_ENTRY;
    }
    zip_uint8_t opsys = 0;
    zip_uint32_t attributes = 0;
    if (zip_file_get_external_attributes(task.archive, i, 0, &opsys, &attributes) != 0) {
      return QUILLON_UNZIP_NOT_A_ZIP;
    }
    mode_t mode = static_cast<mode_t>(attributes >> 16);
    bool unix_mode = opsys == ZIP_OPSYS_UNIX;
    if (unix_mode && S_ISLNK(mode)) {
      LogEntry(task, "link entry", name);
      return QUILLON_UNZIP_UNSAFE_ENTRY;
    }
    bool is_dir = name.back() == '/' || (unix_mode && S_ISDIR(mode));
    std::string path(name.back() == '/' ? name.substr(0, name.size() - 1) : name);
    if (!paths.Add(path, is_dir)) {
      LogEntry(task, "duplicate entry", name);
      return QUILLON_UNZIP_UNSAFE_ENTRY;
    }
    if (is_dir) continue;
    if (zs.encryption_method != ZIP_EM_NONE ||
        (zs.comp_method != ZIP_CM_STORE && zs.comp_method != ZIP_CM_DEFLATE)) {
      LogEntry(task, "unsupported method", name);
      return QUILLON_UNZIP_UNSUPPORTED_METHOD;
    }
    Entry entry;
    entry.index = i;
    entry.path = std::move(path);
    entry.size = zs.size;
    entry.compressed_size = zs.comp_size;
    entry.crc = zs.crc;
    entry.deflated = zs.comp_method == ZIP_CM_DEFLATE;
    if (i < records.size() && records[i].raw_name == raw) {
      entry.local_offset = records[i].local_offset;
      entry.raw_name = std::move(records[i].raw_name);
    }
    task.files.push_back(std::move(entry));
    task.total += zs.size;
  }
  if (auto file = paths.AddParents()) {
    LogEntry(task, "file used as a directory", *file);
    return QUILLON_UNZIP_UNSAFE_ENTRY;
  }
  return 0;
}

// How many directories a task keeps open: a quarter of the descriptor limit, at most 4096.
uint64_t DirectoriesKeptOpen() {
  struct rlimit limit {};
  uint64_t keep = 4096;
  if (getrlimit(RLIMIT_NOFILE, &limit) == 0 && limit.rlim_cur != RLIM_INFINITY) {
    keep = std::min<uint64_t>(keep, limit.rlim_cur / 4);
  }
  return keep;
}

// Makes the target and every directory, and gives each file the descriptor of its parent.
// Each directory is opened once, below its already opened parent (the set lists a parent before
// its children), and the files are created through those fds: no path is walked again.
// Directories past those kept open, and what lies below them, walk their path from the target.
int OpenDirectories(Task& task, const char* target_path, const std::set<std::string>& dirs) {
  std::error_code ec;
  std::filesystem::create_directories(target_path, ec);
  if (ec) return ErrnoCode(ec.value());
  task.target_fd = Fd(open(target_path, O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!task.target_fd.valid()) return ErrnoCode(errno);
  const uint64_t keep = DirectoriesKeptOpen();
  std::map<std::string_view, int> opened;
  for (const auto& dir : dirs) {
    size_t slash = dir.rfind('/');
    int parent = task.target_fd.get();
    std::string_view leaf = dir;
    if (slash != std::string::npos) {
      auto it = opened.find(std::string_view(dir).substr(0, slash));
      if (it != opened.end()) {
        parent = it->second;
        leaf = std::string_view(dir).substr(slash + 1);
      }
    }
    auto segments = Segments(leaf);
    Fd fd;
    if (int code = OpenDirs(parent, segments, segments.size(), true, fd)) {
      LogEntry(task, "cannot make directory", dir);
      return code;
    }
    if (task.dir_fds.size() < keep) {
      opened.emplace(dir, fd.get());
      task.dir_fds.push_back(std::move(fd));
    }
  }
  for (auto& file : task.files) {
    size_t slash = file.path.rfind('/');
    if (slash == std::string::npos) {
      file.parent_fd = task.target_fd.get();
    } else if (auto it = opened.find(std::string_view(file.path).substr(0, slash));
               it != opened.end()) {
      file.parent_fd = it->second;
    }
  }
  return 0;
}

// Opens the archive, checks every entry and makes the directories. Nothing is written before
// all entries have passed, so a hostile archive leaves no trace.
int Prepare(Task& task, const char* file_path, const char* target_path) {
  if (int code = Validate(file_path, target_path)) return code;
  std::vector<CentralRecord> records;
  if (int code = OpenArchive(task, file_path, records)) return code;
  EntryPaths paths;
  if (int code = CollectEntries(task, records, paths)) return code;
  return OpenDirectories(task, target_path, paths.directories());
}

// Extracts the prepared files on one thread per CPU allowed, this one among them, and returns
// when the last of them is done.
void ExtractAll(Task& task) {
  // Largest first, so one big entry does not start last and leave the other workers idle.
  std::vector<const Entry*> order;
  for (const auto& entry : task.files) order.push_back(&entry);
  std::stable_sort(order.begin(), order.end(),
                   [](const Entry* a, const Entry* b) { return a->size > b->size; });
  // Each worker takes the next entry until none is left: no per-entry queueing, and small
  // entries cost no more than their own work.
  std::atomic<size_t> next{0};
  auto work = [&task, &next, &order] {
    for (size_t i; !task.Failed() && (i = next.fetch_add(1)) < order.size();) {
      const Entry* entry = order[i];
      int result = ExtractFile(task, *entry);
      if (result > 0) {
        LogEntry(task, "cannot extract (" + std::to_string(result) + ")", entry->path);
        task.Fail(result);
      }
    }
  };
  // Started per task rather than kept: the CPUs allowed are those of each call.
  const size_t workers = std::min<size_t>(order.size(), AllowedCpus());
  std::vector<std::thread> helpers;
  try {
    while (helpers.size() + 1 < workers) helpers.emplace_back(work);
  } catch (const std::system_error&) {
    // Fewer helpers only take longer; this thread alone finishes the entries.
  }
  work();
  for (auto& helper : helpers) helper.join();
}

void Run(std::shared_ptr<Task> task, std::string file_path, std::string target_path, bool has_file,
         bool has_target) {
  int code = Prepare(*task, has_file ? file_path.c_str() : nullptr,
                     has_target ? target_path.c_str() : nullptr);
  if (code != 0) {
    task->Fail(code);
  } else if (!task->files.empty()) {
    ExtractAll(*task);
  }
  // Everything the task opened is closed before its caller hears of the end.
  if (task->archive) zip_discard(task->archive);
  task->archive = nullptr;
  task->dir_fds.clear();
  task->archive_fd = Fd();
  task->target_fd = Fd();

  std::lock_guard lock(task->report_mutex);
  if (int failure = task->failure.load()) {
    if (task->error) task->error(task->id, failure);
    return;
  }
  if (task->reported < 100 && task->progress) task->progress(task->id, 100);
  task->reported = 100;
  if (task->success) task->success(task->id);
}

}  // namespace
}  // namespace quillon::unzip

extern "C" void un_zip(int32_t taskid, const char* file_path, const char* target_path,
                       quillon_unzip_progress progress, quillon_unzip_success success,
                       quillon_unzip_error error) {
  using namespace quillon::unzip;
  // libzip's zip_open calls mktime per entry; without TZ glibc re-reads the zone file under a
  // global lock each time. Done before our first thread so no thread of ours races setenv.
  static std::once_flag zone;
  std::call_once(zone, [] {
    setenv("TZ", ":/etc/localtime", 0);
    tzset();
  });
  auto task = std::make_shared<Task>();
  task->id = taskid;
  task->progress = progress;
  task->success = success;
  task->error = error;
  try {
    std::thread(Run, task, std::string(file_path ? file_path : ""),
                std::string(target_path ? target_path : ""), file_path != nullptr,
                target_path != nullptr)
        .detach();
  } catch (const std::system_error&) {
    quillon::Log("unzip " + std::to_string(taskid) + ": cannot start a thread");
    if (error) error(taskid, QUILLON_UNZIP_OPEN_FAILED);
  }
}
