/*
 * Replaces files through a flushed temporary and a rename. WriteFileAtomically does the whole
 * sequence; RenameDurably does just the last step for a file prepared beforehand. Both finish by
 * flushing the directory that holds the new name. RemoveAtomicWriteLeftovers finds abandoned
 * temporaries by the name prefix that TemporaryBeside gives them.
 */
#include "platform/atomic_file.h"

#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <string>
#include <system_error>

namespace merolin::platform {
namespace {

namespace fs = std::filesystem;

constexpr std::string_view kTemporaryMark = ".tmp";

[[noreturn]] void Fail(const char* what, const fs::path& file, int error) {
  throw fs::filesystem_error(what, file, std::error_code(error, std::generic_category()));
}

// Unique within the process as well, so two writers of one file never share
// a temporary.
fs::path TemporaryBeside(const fs::path& file) {
  static std::atomic<unsigned> serial{0};
  auto temporary = file;
  // For state.json, process 412 and serial 0 this gives state.json.tmp412-0.
  temporary += std::string(kTemporaryMark) + std::to_string(::getpid()) + "-" +
               std::to_string(serial.fetch_add(1));
  return temporary;
}

void SyncDirectoryOf(const fs::path& file) {
  auto directory = file.parent_path();
  int fd = ::open(directory.empty() ? "." : directory.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) Fail("cannot open the directory of", file, errno);
  int synced = ::fsync(fd);
  // Saved because close may overwrite errno.
  int error = errno;
  ::close(fd);
  if (synced != 0) Fail("cannot flush the directory of", file, error);
}

}  // namespace

void WriteFileAtomically(const fs::path& file, std::string_view contents) {
  auto temporary = TemporaryBeside(file);
  int fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
  if (fd < 0) Fail("cannot create a file beside", file, errno);
  auto abandon = [&](const char* what, int error) {
    // This lambda always ends in a throw, through Fail. fd is -1 once closed, so it is not closed
    // twice.
    if (fd >= 0) ::close(fd);
    ::unlink(temporary.c_str());
    Fail(what, file, error);
  };
  while (!contents.empty()) {
    ssize_t written = ::write(fd, contents.data(), contents.size());
    if (written < 0 && errno == EINTR) continue;
    if (written <= 0) abandon("cannot write", written < 0 ? errno : EIO);
    // write may take just a part: of 100 bytes with 60 written, 40 remain for the next round.
    contents.remove_prefix(static_cast<std::size_t>(written));
  }
  if (::fsync(fd) != 0) abandon("cannot flush", errno);
  int closed = ::close(fd);
  fd = -1;
  if (closed != 0) abandon("cannot flush", errno);
  if (::rename(temporary.c_str(), file.c_str()) != 0) abandon("cannot replace", errno);
  // The new contents are already in place here, so an exception from this step does not mean the
  // old file remains.
  SyncDirectoryOf(file);
}

void RenameDurably(const fs::path& from, const fs::path& to) {
  fs::rename(from, to);
  SyncDirectoryOf(to);
}

void RemoveAtomicWriteLeftovers(const fs::path& file) {
  auto prefix = file.filename().string() + std::string(kTemporaryMark);
  auto directory = file.parent_path().empty() ? fs::path(".") : file.parent_path();
  std::error_code error;
  for (const auto& entry : fs::directory_iterator(directory, error)) {
    // Matches temporaries of any process, a live writer's too; a failed removal is not reported.
    if (entry.path().filename().string().starts_with(prefix)) fs::remove(entry.path(), error);
  }
}

}  // namespace merolin::platform
