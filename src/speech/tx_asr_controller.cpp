#include "speech/tx_asr_controller.h"

#include <cmath>
#include <limits>
#include <stdexcept>

namespace merolin::speech {

TxASRController::Bytes TxASRController::ConvertAudioClipDataToInt16ByteArray(
    std::span<const float> data) {
  Bytes bytes;
  bytes.reserve(data.size() * 2);
  for (float sample : data) {
    // nearbyint rounds halves to even in the default rounding mode.
    const double scaled = std::nearbyint(static_cast<double>(sample) * 32767.0);
    if (!(scaled >= std::numeric_limits<std::int16_t>::min() &&
          scaled <= std::numeric_limits<std::int16_t>::max())) {
      throw std::overflow_error("a sample of " + std::to_string(sample) +
                                " is outside the 16-bit range");
    }
    const auto value = static_cast<std::uint16_t>(static_cast<std::int16_t>(scaled));
    bytes.push_back(static_cast<std::uint8_t>(value & 0xFF));
    bytes.push_back(static_cast<std::uint8_t>(value >> 8));
  }
  return bytes;
}

}  // namespace merolin::speech
