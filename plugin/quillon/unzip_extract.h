#pragma once

// Writing the entries: directories opened without following links, and each
// file's data inflated (or copied) from the archive into a file of its own.

#include <cstddef>
#include <string_view>
#include <vector>

#include "fd.h"
#include "unzip_task.h"

namespace quillon::unzip {

// The parts of `path` between its '/'s.
std::vector<std::string_view> Segments(std::string_view path);

// Opens (and with `create`, makes) the first `count` of `segments` as nested directories below
// `root`, without following links, so a symlink planted in the target can never redirect a
// write. 0 with the innermost in `out`, or a QUILLON_UNZIP_* code.
int OpenDirs(int root, const std::vector<std::string_view>& segments, size_t count, bool create,
             Fd& out);

// Writes one file entry of a prepared task. 0, a QUILLON_UNZIP_* code, or -1 when stopped
// because another entry failed.
int ExtractFile(Task& task, const Entry& entry);

}  // namespace quillon::unzip
