#pragma once

// Our own walk of the archive's end record and central directory, for each
// entry's local header offset (libzip keeps those private), and the check of
// a local header before its data is read at an offset. Only a faster way to
// the data: anything unusual yields nothing, and libzip stays the judge of the
// archive's validity.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quillon::unzip {

struct CentralRecord {
  std::string raw_name;  // as stored
  uint64_t local_offset = 0;
};

// The records of the archive open at `fd` (`file_size` bytes), in directory
// order; empty unless exactly `expected` entries were read.
std::vector<CentralRecord> ReadCentralDirectory(int fd, uint64_t file_size, uint64_t expected);

// Where an entry's data starts, from its local header at `local_offset`; the
// header must carry the same name as the central directory, and the data its
// `compressed_size`, inside the file. Nullopt when anything disagrees.
std::optional<uint64_t> FindEntryData(int fd, uint64_t file_size, uint64_t local_offset,
                                      std::string_view raw_name, uint64_t compressed_size);

}  // namespace quillon::unzip
