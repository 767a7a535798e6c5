// Archives held in memory, through the plugin's extractor: its own walk of
// the central directory, the checks of every entry, and the extraction into a
// fresh directory. The archive is a memory file, reached by its /proc path.

#include <signal.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <unistd.h>

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <mutex>
#include <string>
#include <system_error>
#include <thread>

#include "fuzz_support.h"
#include "quillon.h"

namespace {

std::mutex mutex;
std::condition_variable ended;
bool done = false;

void End() {
  std::lock_guard lock(mutex);
  done = true;
  ended.notify_all();
}

// The threads of this process, from the kernel's own list.
std::size_t Threads() {
  std::error_code ec;
  std::size_t count = 0;
  for (std::filesystem::directory_iterator it("/proc/self/task", ec), end; !ec && it != end;
       it.increment(ec)) {
    ++count;
  }
  return count;
}

void Progress(int32_t, int32_t) {}
void Success(int32_t) { End(); }
void Error(int32_t, int32_t) { End(); }

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  // A few bytes of deflate can claim gigabytes: no file written here grows
  // past 64 MiB, and the write beyond fails (EFBIG) instead of the process.
  signal(SIGXFSZ, SIG_IGN);
  rlimit limit{64 << 20, 64 << 20};
  setrlimit(RLIMIT_FSIZE, &limit);
  quillon_bind_log(nullptr);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const int fd = memfd_create("archive", MFD_CLOEXEC);
  if (fd < 0 || write(fd, data, size) != static_cast<ssize_t>(size)) std::abort();
  const std::string archive = "/proc/self/fd/" + std::to_string(fd);
  const auto target = merolin::fuzz::ScratchDir() / "target";
  const std::size_t threads = Threads();
  done = false;
  un_zip(1, archive.c_str(), target.c_str(), Progress, Success, Error);
  {
    std::unique_lock lock(mutex);
    ended.wait(lock, [] { return done; });
  }
  // The extraction's own thread ends just after it reports, its thread-local
  // buffers with it; until then the leak check would count them as lost.
  while (Threads() > threads) std::this_thread::yield();
  close(fd);
  std::error_code ignored;
  std::filesystem::remove_all(target, ignored);
  return 0;
}
