#include "platform/audio/audio_tap.h"

#include <algorithm>
#include <bit>

namespace merolin::platform {

AudioTap::AudioTap(std::size_t capacity)
    : buffer_(std::bit_ceil(std::max<std::size_t>(capacity, 2))), mask_(buffer_.size() - 1) {}

std::size_t AudioTap::Read(std::span<float> out) {
  const auto written = written_.load(std::memory_order_acquire);
  // Leaves a margin the writer may be filling again right now.
  const auto keep = static_cast<std::uint64_t>(buffer_.size() / 2);
  auto from = std::max(read_, written > keep ? written - keep : 0);
  from = std::max(from, written - std::min<std::uint64_t>(written, out.size()));
  std::size_t count = 0;
  for (auto at = from; at < written; ++at) {
    out[count++] = buffer_[static_cast<std::size_t>(at) & mask_];
  }
  read_ = written;
  return count;
}

}  // namespace merolin::platform
