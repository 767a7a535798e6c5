#include "platform/image/jpeg_tables.h"

#include <algorithm>
#include <cstddef>
#include <utility>

namespace merolin::platform {
namespace {

constexpr int kNoMarker = -1;
constexpr int kStartOfImage = 0xd8;
constexpr int kEndOfImage = 0xd9;
constexpr int kStartOfScan = 0xda;
constexpr int kHuffmanTables = 0xc4;

bool IsRestart(int marker) { return marker >= 0xd0 && marker <= 0xd7; }

// stb reads zeros past the end of the data, so this does too: a table cut
// off by the end is counted as stb would count it.
class Stream {
 public:
  explicit Stream(std::span<const std::uint8_t> bytes) : bytes_(bytes) {}

  bool AtEnd() const { return at_ >= bytes_.size(); }
  int Get8() { return AtEnd() ? 0 : bytes_[at_++]; }
  int Get16() {
    const int high = Get8();
    return high << 8 | Get8();
  }
  void Skip(std::size_t n) { at_ += std::min(n, bytes_.size() - std::min(at_, bytes_.size())); }

 private:
  std::span<const std::uint8_t> bytes_;
  std::size_t at_ = 0;
};

// 0xFF, any number of 0xFF fill bytes, then the code; as stb reads one.
int ReadMarker(Stream& s) {
  int x = s.Get8();
  if (x != 0xff) return kNoMarker;
  while (x == 0xff) x = s.Get8();
  return x;
}

// Entropy-coded data runs to the first marker that is neither a stuffed 0xFF
// (0xFF 0x00) nor a restart. stb stops at the same place, or fails.
int SkipScanData(Stream& s) {
  while (!s.AtEnd()) {
    if (s.Get8() != 0xff) continue;
    int code = s.Get8();
    while (code == 0xff) code = s.Get8();
    if (code != 0 && !IsRestart(code)) return code;
  }
  return kNoMarker;
}

enum class Tables { kFit, kTooLarge, kRefusedByStb };

// One segment may hold several tables, read until its length is used up.
Tables ReadTables(Stream& s, int left) {
  while (left > 0) {
    const int kind = s.Get8();
    if ((kind >> 4) > 1 || (kind & 15) > 3) return Tables::kRefusedByStb;
    int symbols = 0;
    for (int length = 0; length < 16; ++length) symbols += s.Get8();
    if (symbols > 256) return Tables::kTooLarge;
    s.Skip(static_cast<std::size_t>(symbols));
    left -= 17 + symbols;
  }
  return left == 0 ? Tables::kFit : Tables::kRefusedByStb;
}

}  // namespace

bool JpegHuffmanTablesFit(std::span<const std::uint8_t> bytes) {
  Stream s(bytes);
  // stb takes nothing without a start-of-image marker for a JPEG.
  if (ReadMarker(s) != kStartOfImage) return true;

  // Where stb would fail, this reads on instead: that can only find more
  // tables than stb would, never fewer.
  int pending = kNoMarker;
  while (pending != kNoMarker || !s.AtEnd()) {
    const int marker = pending != kNoMarker ? std::exchange(pending, kNoMarker) : ReadMarker(s);
    if (marker == kEndOfImage) return true;
    // Padding, stray codes and markers without a length segment.
    if (marker == kNoMarker || marker == 0 || marker == 0x01 || marker == kStartOfImage ||
        IsRestart(marker)) {
      continue;
    }
    const int length = s.Get16();
    // stb refuses every segment this short and gives up on the image.
    if (length < 2) return true;
    if (marker == kHuffmanTables) {
      switch (ReadTables(s, length - 2)) {
        case Tables::kTooLarge:
          return false;
        case Tables::kRefusedByStb:
          return true;
        case Tables::kFit:
          break;
      }
    } else {
      s.Skip(static_cast<std::size_t>(length - 2));
    }
    if (marker == kStartOfScan) pending = SkipScanData(s);
  }
  return true;
}

}  // namespace merolin::platform
