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
    out[count++] = buffer_[static_cast<std::size_t>(at) & mask_].load(std::memory_order_relaxed);
  }
  read_ = written;
  // The writer may have lapped the oldest samples meanwhile: it is at most a
  // quarter of the capacity past what it has published by now.
  const auto now = written_.load(std::memory_order_acquire) + buffer_.size() / 4;
  const auto lapped = now > buffer_.size() ? now - buffer_.size() : 0;
  if (lapped > from) {
    const auto drop = static_cast<std::size_t>(std::min<std::uint64_t>(lapped - from, count));
    std::copy(out.begin() + static_cast<std::ptrdiff_t>(drop),
              out.begin() + static_cast<std::ptrdiff_t>(count), out.begin());
    count -= drop;
  }
  return count;
}

}  // namespace merolin::platform
