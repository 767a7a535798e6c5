#pragma once

// Small HTTP helpers of the file server: dates, validators and byte ranges,
// free of any networking. Content types come from the shared table.

#include <sys/stat.h>

#include <cstdint>
#include <ctime>
#include <optional>
#include <string>
#include <string_view>

#include "platform/content_files.h"

namespace quillon::web {

using merolin::platform::content::ContentTypeFor;

// IMF-fixdate, the only form a server may send.
std::string FormatHttpDate(std::time_t t);
// Accepts IMF-fixdate only; the obsolete forms are not sent by the web view.
std::optional<std::time_t> ParseHttpDate(std::string_view s);

// A weak validator: size and modification time change whenever a package
// update rewrites the file, and content hashing would cost a full read.
std::string MakeEtag(const struct stat& st);
// True when an If-None-Match list names `etag` (weak comparison) or is "*".
bool EtagListMatches(std::string_view list, std::string_view etag);

struct ByteRange {
  uint64_t first = 0;
  uint64_t length = 0;
};

enum class RangeKind { kNone, kSatisfiable, kUnsatisfiable };

struct RangeResult {
  RangeKind kind = RangeKind::kNone;
  ByteRange range;
};

// A single "bytes=" range against a file of `size` bytes. Malformed headers and
// multi-range requests yield kNone: ignoring Range and sending the whole file
// is always allowed.
RangeResult ParseRange(std::string_view header, uint64_t size);

}  // namespace quillon::web
