#pragma once

#include <filesystem>
#include <stdexcept>

namespace merolin::platform {

// Another process holds the data directory; the text names the directory and,
// when it is known, the holder's pid.
class DataDirectoryBusy : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// Makes a persistent data directory this process's alone while the lock
// lives: the preferences store keeps its database locked from the first use
// on, and two processes rotating one log file or swapping one content
// directory would undo each other's work. The lock is <dir>/.lock, taken with
// flock(2), so the system drops it with the process however that ends; the
// file itself stays, holding the pid of its last owner.
class DataDirectoryLock {
 public:
  // Throws DataDirectoryBusy while another lock on `dir` lives, in this
  // process or any other, and std::filesystem::filesystem_error naming the
  // lock file when it cannot be made.
  explicit DataDirectoryLock(const std::filesystem::path& dir);
  ~DataDirectoryLock();
  DataDirectoryLock(const DataDirectoryLock&) = delete;
  DataDirectoryLock& operator=(const DataDirectoryLock&) = delete;

 private:
  int fd_;
};

}  // namespace merolin::platform
