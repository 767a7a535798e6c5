#include "platform/data_directory_lock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <string>
#include <system_error>

namespace merolin::platform {
namespace {

namespace fs = std::filesystem;

[[noreturn]] void Fail(const char* what, const fs::path& file, int error) {
  throw fs::filesystem_error(what, file, std::error_code(error, std::generic_category()));
}

// The pid the holder wrote, or 0 while it has written none yet.
long HolderPid(int fd) {
  char text[32];
  ssize_t got = ::pread(fd, text, sizeof text, 0);
  long pid = 0;
  if (got > 0) std::from_chars(text, text + got, pid);
  return pid;
}

void WritePid(int fd) {
  auto pid = std::to_string(::getpid()) + "\n";
  // Only a courtesy for the refusal text: the lock holds without it.
  if (::ftruncate(fd, 0) == 0) {
    [[maybe_unused]] auto written = ::pwrite(fd, pid.data(), pid.size(), 0);
  }
}

}  // namespace

DataDirectoryLock::DataDirectoryLock(const fs::path& dir) {
  auto file = dir / ".lock";
  fd_ = ::open(file.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
  if (fd_ < 0) Fail("cannot open the lock file", file, errno);
  if (::flock(fd_, LOCK_EX | LOCK_NB) != 0) {
    int error = errno;
    long holder = error == EWOULDBLOCK ? HolderPid(fd_) : 0;
    ::close(fd_);
    if (error != EWOULDBLOCK) Fail("cannot lock", file, error);
    std::string text = "the data directory " + dir.string() + " is in use by another process";
    if (holder > 0) text += " (pid " + std::to_string(holder) + ")";
    throw DataDirectoryBusy(text);
  }
  WritePid(fd_);
}

DataDirectoryLock::~DataDirectoryLock() { ::close(fd_); }

}  // namespace merolin::platform
