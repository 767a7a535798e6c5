#pragma once

#include <string>
#include <vector>

namespace merolin::platform {

// Reads whole lines from a descriptor without ever blocking: each call takes
// what has arrived and returns the complete lines ("\r\n" counts as "\n").
// At end of input a last line without its newline is returned as well.
class LineReader {
 public:
  explicit LineReader(int fd) : fd_(fd) {}

  std::vector<std::string> ReadAvailable();
  bool open() const { return open_; }

 private:
  int fd_;
  std::string pending_;  // bytes of a line not yet complete
  bool open_ = true;
};

}  // namespace merolin::platform
