#pragma once

#include <cstdint>
#include <string>

namespace merolin::testing {

// Frames of the speech-synthesis service, as its peer sends them.
inline std::string Int32(std::int32_t value) {
  auto u = static_cast<std::uint32_t>(value);
  std::string bytes;
  for (int shift : {24, 16, 8, 0}) bytes.push_back(static_cast<char>(u >> shift));
  return bytes;
}

inline std::string AudioFrame(std::int32_t sequence, const std::string& pcm) {
  return std::string("\x11\xB1\x10\x00", 4) + Int32(sequence) +
         Int32(static_cast<std::int32_t>(pcm.size())) + pcm;
}

}  // namespace merolin::testing
