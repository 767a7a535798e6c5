#pragma once

// An answer with a file's bytes as its body: the header goes out first, then
// the kernel copies the bytes from the file to the socket without them ever
// passing through the server's memory.

#include <cstdint>
#include <string>

#include "fd.h"

namespace quillon::web {

struct FileAnswer {
  std::string header;  // status line through the blank line
  Fd file;
  uint64_t offset = 0;
  uint64_t length = 0;
  bool close = false;  // the connection ends after it
};

}  // namespace quillon::web
