#pragma once

#include <cstdint>
#include <string>

namespace merolin::testing {

// Frames of the speech-synthesis service, as its peer sends them: a 4-byte
// header (version 1, one header word; the message type and its flags; JSON,
// uncompressed), then big-endian fields.
inline std::string Int32(std::int32_t value) {
  auto u = static_cast<std::uint32_t>(value);
  std::string bytes;
  for (int shift : {24, 16, 8, 0}) bytes.push_back(static_cast<char>(u >> shift));
  return bytes;
}

// The acknowledgement of a request, before any audio.
inline std::string AckFrame() { return std::string("\x11\xB0\x10\x00", 4); }

// The last audio frame of an utterance carries a negative sequence number,
// and says so in its flags.
inline std::string AudioFrame(std::int32_t sequence, const std::string& pcm) {
  const char type = sequence < 0 ? '\xB3' : '\xB1';
  return std::string{'\x11', type, '\x10', '\x00'} + Int32(sequence) +
         Int32(static_cast<std::int32_t>(pcm.size())) + pcm;
}

inline std::string ErrorFrame(std::int32_t code, const std::string& message) {
  return std::string("\x11\xF0\x10\x00", 4) + Int32(code) +
         Int32(static_cast<std::int32_t>(message.size())) + message;
}

}  // namespace merolin::testing
