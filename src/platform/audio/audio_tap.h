#pragma once

#include <atomic>
#include <cstdint>
#include <span>
#include <vector>

namespace merolin::platform {

// What one voice sounded like, in mono at the output's rate, for whoever
// listens on the main thread. The device's thread writes and never waits or
// allocates; a reader that falls behind loses the oldest samples, since only
// the latest ones are of interest. The writer publishes at least every
// quarter of the capacity (the mixer does after each render).
class AudioTap {
 public:
  // Keeps the latest `capacity` samples (rounded up to a power of two).
  explicit AudioTap(std::size_t capacity = 32768);
  AudioTap(const AudioTap&) = delete;
  AudioTap& operator=(const AudioTap&) = delete;

  // The device's thread: one sample, seen by readers after Publish.
  void Write(float sample) {
    buffer_[static_cast<std::size_t>(pending_) & mask_].store(sample, std::memory_order_relaxed);
    ++pending_;
  }
  void Publish(int sampleRate) {
    sampleRate_.store(sampleRate, std::memory_order_relaxed);
    written_.store(pending_, std::memory_order_release);
  }

  // Main thread: copies the samples written since the last read, at most
  // out.size() of them (the newest) and at most half the capacity, to the
  // front of `out`, and returns how many it copied.
  std::size_t Read(std::span<float> out);
  // The rate of the samples written last; 0 before any.
  int sampleRate() const { return sampleRate_.load(std::memory_order_relaxed); }

 private:
  // Atomic so that a slot the writer comes round to while it is being read
  // is no race; such samples are dropped after the copy.
  std::vector<std::atomic<float>> buffer_;
  std::size_t mask_;
  std::atomic<std::uint64_t> written_{0};
  std::atomic<int> sampleRate_{0};
  std::uint64_t pending_ = 0;  // the device's thread only
  std::uint64_t read_ = 0;     // the reader only
};

}  // namespace merolin::platform
