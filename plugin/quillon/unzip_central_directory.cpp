#include "unzip_central_directory.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace quillon::unzip {
namespace {

uint16_t Le16(const uint8_t* p) { return static_cast<uint16_t>(p[0] | (p[1] << 8)); }
uint32_t Le32(const uint8_t* p) { return Le16(p) | (static_cast<uint32_t>(Le16(p + 2)) << 16); }
uint64_t Le64(const uint8_t* p) { return Le32(p) | (static_cast<uint64_t>(Le32(p + 4)) << 32); }

bool PreadAll(int fd, uint8_t* out, size_t size, uint64_t offset) {
  while (size > 0) {
    ssize_t n = pread(fd, out, size, static_cast<off_t>(offset));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    out += n;
    size -= static_cast<size_t>(n);
    offset += static_cast<uint64_t>(n);
  }
  return true;
}

}  // namespace

std::vector<CentralRecord> ReadCentralDirectory(int fd, uint64_t file_size, uint64_t expected) {
  constexpr size_t kEnd = 22;
  if (file_size < kEnd) return {};
  size_t tail_size = static_cast<size_t>(std::min<uint64_t>(file_size, kEnd + 0xffff));
  std::vector<uint8_t> tail(tail_size);
  uint64_t tail_start = file_size - tail_size;
  if (!PreadAll(fd, tail.data(), tail_size, tail_start)) return {};
  for (size_t at = tail_size - kEnd + 1; at-- > 0;) {
    const uint8_t* e = tail.data() + at;
    if (Le32(e) != 0x06054b50) continue;
    if (at + kEnd + Le16(e + 20) != tail_size) continue;  // the comment must end the file
    uint64_t entries = Le16(e + 10);
    uint64_t cd_size = Le32(e + 12);
    uint64_t cd_offset = Le32(e + 16);
    if (entries == 0xffff || cd_size == 0xffffffff || cd_offset == 0xffffffff) {
      // Zip64: the locator sits right before the end record.
      uint64_t end_at = tail_start + at;
      if (end_at < 20) return {};
      uint8_t locator[20];
      if (!PreadAll(fd, locator, sizeof locator, end_at - 20) || Le32(locator) != 0x07064b50) {
        return {};
      }
      uint64_t end64 = Le64(locator + 8);
      uint8_t record[56];
      if (end64 > file_size || file_size - end64 < sizeof record ||
          !PreadAll(fd, record, sizeof record, end64) || Le32(record) != 0x06064b50) {
        return {};
      }
      entries = Le64(record + 32);
      cd_size = Le64(record + 40);
      cd_offset = Le64(record + 48);
    }
    if (entries != expected || cd_offset > file_size || file_size - cd_offset < cd_size) return {};
    if (cd_size > (uint64_t{1} << 31) || entries > cd_size / 46) return {};
    std::vector<uint8_t> cd(static_cast<size_t>(cd_size));
    if (!PreadAll(fd, cd.data(), cd.size(), cd_offset)) return {};
    std::vector<CentralRecord> out;
    out.reserve(static_cast<size_t>(entries));
    size_t pos = 0;
    for (uint64_t i = 0; i < entries; ++i) {
      if (cd.size() - pos < 46) return {};
      const uint8_t* h = cd.data() + pos;
      if (Le32(h) != 0x02014b50) return {};
      size_t name_length = Le16(h + 28), extra_length = Le16(h + 30), comment_length = Le16(h + 32);
      if (cd.size() - pos - 46 < name_length + extra_length + comment_length) return {};
      uint64_t offset = Le32(h + 42);
      if (offset == 0xffffffff) {
        // The zip64 field holds, in order, only the values whose 32-bit field is saturated.
        size_t skip = (Le32(h + 24) == 0xffffffff ? 8 : 0) + (Le32(h + 20) == 0xffffffff ? 8 : 0);
        const uint8_t* extra = h + 46 + name_length;
        bool found = false;
        for (size_t x = 0; x + 4 <= extra_length;) {
          uint16_t id = Le16(extra + x), length = Le16(extra + x + 2);
          if (x + 4 + length > extra_length) break;
          if (id == 0x0001 && length >= skip + 8) {
            offset = Le64(extra + x + 4 + skip);
            found = true;
            break;
          }
          x += 4 + length;
        }
        if (!found) return {};
      }
      out.push_back({std::string(reinterpret_cast<const char*>(h + 46), name_length), offset});
      pos += 46 + name_length + extra_length + comment_length;
    }
    return out;
  }
  return {};
}

std::optional<uint64_t> FindEntryData(int fd, uint64_t file_size, uint64_t local_offset,
                                      std::string_view raw_name, uint64_t compressed_size) {
  constexpr size_t kFixed = 30;
  uint8_t header[kFixed + 512];
  size_t want = std::min(sizeof header, kFixed + raw_name.size());
  if (local_offset > file_size || file_size - local_offset < want) return std::nullopt;
  ssize_t n;
  do {
    n = pread(fd, header, want, static_cast<off_t>(local_offset));
  } while (n < 0 && errno == EINTR);
  if (n != static_cast<ssize_t>(want) || Le32(header) != 0x04034b50) return std::nullopt;
  size_t name_length = Le16(header + 26);
  size_t extra_length = Le16(header + 28);
  if (name_length != raw_name.size() || kFixed + name_length > want ||
      std::memcmp(header + kFixed, raw_name.data(), name_length) != 0) {
    return std::nullopt;
  }
  uint64_t start = local_offset + kFixed + name_length + extra_length;
  if (start > file_size || file_size - start < compressed_size) return std::nullopt;
  return start;
}

}  // namespace quillon::unzip
