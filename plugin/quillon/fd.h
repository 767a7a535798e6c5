#pragma once

#include <unistd.h>

#include <utility>

namespace quillon {

// Owns one file descriptor and closes it when dropped. Moving and assigning
// an empty holder never touch errno, so a failed open can still be reported
// after its result has been stored.
class Fd {
 public:
  Fd() = default;
  explicit Fd(int fd) : fd_(fd) {}
  ~Fd() { Reset(); }
  Fd(Fd&& other) noexcept : fd_(other.Release()) {}
  Fd& operator=(Fd&& other) noexcept {
    if (this != &other) {
      Reset();
      fd_ = other.Release();
    }
    return *this;
  }
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;

  int get() const { return fd_; }
  bool valid() const { return fd_ >= 0; }
  // Gives the descriptor to a new owner.
  int Release() { return std::exchange(fd_, -1); }
  // Closes now, for a caller that must know: a write the disk could not take
  // may first be reported here. False, with errno set, when it failed.
  bool Close() {
    const int fd = Release();
    return fd < 0 || ::close(fd) == 0;
  }

 private:
  void Reset() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
  }

  int fd_ = -1;
};

}  // namespace quillon
