#include "platform/image/png_chunks.h"

#include <algorithm>
#include <array>
#include <cstddef>

namespace merolin::platform {
namespace {

constexpr std::array<std::uint8_t, 8> kSignature = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'};
constexpr std::uint32_t kEnd = 'I' << 24 | 'E' << 16 | 'N' << 8 | 'D';
// Length and type before a chunk's data, its checksum after.
constexpr std::size_t kHeader = 8;
constexpr std::size_t kChecksum = 4;

std::uint32_t Get32(std::span<const std::uint8_t> bytes, std::size_t at) {
  return static_cast<std::uint32_t>(bytes[at]) << 24 |
         static_cast<std::uint32_t>(bytes[at + 1]) << 16 |
         static_cast<std::uint32_t>(bytes[at + 2]) << 8 | bytes[at + 3];
}

}  // namespace

bool PngChunksFit(std::span<const std::uint8_t> bytes) {
  if (bytes.size() < kSignature.size() ||
      !std::equal(kSignature.begin(), kSignature.end(), bytes.begin())) {
    return true;
  }
  // stb reads chunks in order until the end chunk and ignores what follows.
  for (std::size_t at = kSignature.size(); bytes.size() - at >= kHeader;) {
    const std::uint32_t length = Get32(bytes, at);
    if (Get32(bytes, at + 4) == kEnd) return true;
    at += kHeader;
    if (length > bytes.size() - at) return false;
    at += std::min<std::size_t>(length + kChecksum, bytes.size() - at);
  }
  return true;
}

}  // namespace merolin::platform
