#pragma once

#include <cstdint>
#include <span>

namespace merolin::speech {

// Big-endian integers of the synthesis service's frames.
struct EndianUtils {
  // The first four bytes of `p`; the caller has checked that there are four.
  static std::int32_t ReadInt32(std::span<const std::uint8_t> p) {
    return static_cast<std::int32_t>(static_cast<std::uint32_t>(p[0]) << 24 |
                                     static_cast<std::uint32_t>(p[1]) << 16 |
                                     static_cast<std::uint32_t>(p[2]) << 8 | p[3]);
  }
  static std::uint32_t ReverseBytes(std::uint32_t value) {
    return (value & 0xFFu) << 24 | (value & 0xFF00u) << 8 | (value & 0xFF0000u) >> 8 |
           (value & 0xFF000000u) >> 24;
  }
};

}  // namespace merolin::speech
