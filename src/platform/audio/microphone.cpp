#include "platform/audio/microphone.h"

#include <algorithm>
#include <exception>
#include <optional>
#include <string>
#include <utility>

#include "platform/log/app_log.h"
#include "platform/runtime/main_thread.h"
#include "platform/runtime/main_thread_context.h"

namespace merolin::platform {
namespace {

// Enough to ride out a main thread that stalls on a slow frame or a long
// synchronous load without dropping anything.
constexpr std::int64_t kBufferedMS = 4000;
constexpr std::size_t kMinSlots = 4;
// Far beyond any capture rate or segment a caller has a use for; keeps the
// buffer size arithmetic well inside its types.
constexpr int kMaxFrequency = 384000;
constexpr int kMaxSampleDurationMS = 10000;

// A single-producer, single-consumer queue of whole segments. The device's
// thread cuts what it captures into segments and publishes each one complete;
// the main thread reads them in place and then releases the slot. The
// producer never waits and never allocates: when every slot is taken it
// drops the segment it just finished and counts it.
class SegmentQueue {
 public:
  struct Segment {
    std::int64_t index;
    std::span<const float> samples;
  };

  SegmentQueue(std::size_t segmentSamples, std::size_t slots)
      : segmentSamples_(segmentSamples),
        slots_(slots),
        storage_(segmentSamples * slots),
        indices_(slots),
        partial_(segmentSamples) {}

  // The device's thread. True when at least one segment was published.
  bool Write(std::span<const float> samples) {
    bool published = false;
    while (!samples.empty()) {
      const std::size_t take = std::min(samples.size(), segmentSamples_ - filled_);
      std::copy_n(samples.begin(), take, partial_.begin() + static_cast<std::ptrdiff_t>(filled_));
      filled_ += take;
      samples = samples.subspan(take);
      if (filled_ < segmentSamples_) break;
      filled_ = 0;
      const std::uint64_t head = head_.load(std::memory_order_relaxed);
      if (head - tail_.load(std::memory_order_acquire) < slots_) {
        const std::size_t slot = head % slots_;
        std::copy(partial_.begin(), partial_.end(),
                  storage_.begin() + static_cast<std::ptrdiff_t>(slot * segmentSamples_));
        indices_[slot] = captured_;
        head_.store(head + 1, std::memory_order_release);
        published = true;
      } else {
        dropped_.fetch_add(1, std::memory_order_relaxed);
      }
      ++captured_;
    }
    return published;
  }

  // The main thread: the oldest published segment, valid until Pop.
  std::optional<Segment> Front() const {
    const std::uint64_t tail = tail_.load(std::memory_order_relaxed);
    if (tail == head_.load(std::memory_order_acquire)) return std::nullopt;
    const std::size_t slot = tail % slots_;
    return Segment{indices_[slot], std::span<const float>(storage_).subspan(slot * segmentSamples_,
                                                                            segmentSamples_)};
  }

  void Pop() { tail_.store(tail_.load(std::memory_order_relaxed) + 1, std::memory_order_release); }

  std::int64_t dropped() const { return dropped_.load(std::memory_order_relaxed); }

 private:
  const std::size_t segmentSamples_;
  const std::size_t slots_;
  std::vector<float> storage_;
  std::vector<std::int64_t> indices_;
  std::atomic<std::uint64_t> head_{0};  // segments published
  std::atomic<std::uint64_t> tail_{0};  // segments released by the main thread
  std::atomic<std::int64_t> dropped_{0};
  // The device's thread only.
  std::vector<float> partial_;
  std::size_t filled_ = 0;
  std::int64_t captured_ = 0;
};

}  // namespace

struct Microphone::Capture {
  Capture(std::size_t segmentSamples, std::size_t slots) : queue(segmentSamples, slots) {}

  SegmentQueue queue;
  // Set by the capture side when it posts a drain, cleared by the drain
  // before it reads: one drain waits in the main-thread context at most.
  std::atomic<bool> drainPosted{false};
  bool overflowReported = false;  // main thread
};

struct Microphone::Subscriber {
  int token;
  SampleHandler handler;
  bool removed = false;
};

Microphone::Microphone() = default;
Microphone::~Microphone() = default;

Microphone& Microphone::Instance() {
  // Never destroyed: a posted drain or a device thread may still be about at
  // exit.
  static auto* microphone = new Microphone();
  return *microphone;
}

void Microphone::SetDevice(std::unique_ptr<AudioCaptureDevice> device) {
  MEROLIN_ASSERT_MAIN_THREAD();
  if (capture_) {
    AppLog::Warning("microphone: the capture device cannot change while recording");
    return;
  }
  device_ = std::move(device);
}

bool Microphone::HasDevice() const {
  MEROLIN_ASSERT_MAIN_THREAD();
  return device_ != nullptr;
}

bool Microphone::IsRecording() const {
  MEROLIN_ASSERT_MAIN_THREAD();
  return capture_ != nullptr;
}

bool Microphone::StartRecording(int frequency, int sampleDurationMS) {
  MEROLIN_ASSERT_MAIN_THREAD();
  auto refuse = [](const std::string& why) {
    AppLog::Warning("microphone: not recording: " + why);
    return false;
  };
  if (capture_) return refuse("already recording");
  if (!device_) return refuse("no capture device");
  if (frequency <= 0 || frequency > kMaxFrequency || sampleDurationMS <= 0 ||
      sampleDurationMS > kMaxSampleDurationMS) {
    return refuse("unusable format " + std::to_string(frequency) + " Hz, " +
                  std::to_string(sampleDurationMS) + " ms segments");
  }
  const auto segmentSamples = static_cast<std::int64_t>(frequency) * sampleDurationMS / 1000;
  if (segmentSamples < 1) {
    return refuse(std::to_string(sampleDurationMS) + " ms at " + std::to_string(frequency) +
                  " Hz is less than a sample");
  }
  const auto slots = std::max(
      kMinSlots, static_cast<std::size_t>((kBufferedMS + sampleDurationMS - 1) / sampleDurationMS));
  auto capture = std::make_shared<Capture>(static_cast<std::size_t>(segmentSamples), slots);

  const std::uint64_t generation = ++generation_;
  // Runs on the device's thread: touches only its own recording's capture
  // and the main-thread context. The posted drain fits std::function's inline
  // storage, so steady capture allocates nothing.
  auto deliver = [this, capture, generation](std::span<const float> samples) {
    if (capture->queue.Write(samples) &&
        !capture->drainPosted.exchange(true, std::memory_order_acq_rel)) {
      // Raw `this`: the one instance is never destroyed.
      MainThreadContext::Instance().Post([this, generation] { Drain(generation); });
    }
  };
  std::string error;
  if (!device_->Open(frequency, static_cast<int>(segmentSamples), std::move(deliver), error)) {
    return refuse(device_->Describe() + " did not open: " + error);
  }
  capture_ = std::move(capture);
  AppLog::Info("microphone: recording from " + device_->Describe() + " at " +
               std::to_string(frequency) + " Hz in " + std::to_string(sampleDurationMS) +
               " ms segments");
  return true;
}

void Microphone::StopRecording() {
  MEROLIN_ASSERT_MAIN_THREAD();
  if (!capture_) return;
  device_->Close();
  ++generation_;
  const std::shared_ptr<Capture> capture = std::move(capture_);
  if (auto dropped = capture->queue.dropped(); dropped > 0) {
    AppLog::Info("microphone: stopped; " + std::to_string(dropped) +
                 " segments were dropped while the main thread was behind");
  } else {
    AppLog::Info("microphone: stopped");
  }
}

int Microphone::AddSampleReady(SampleHandler handler) {
  MEROLIN_ASSERT_MAIN_THREAD();
  const int token = nextToken_++;
  subscribers_.push_back(std::make_shared<Subscriber>(Subscriber{token, std::move(handler)}));
  return token;
}

void Microphone::RemoveSampleReady(int token) {
  MEROLIN_ASSERT_MAIN_THREAD();
  auto found = std::find_if(subscribers_.begin(), subscribers_.end(),
                            [token](const auto& subscriber) { return subscriber->token == token; });
  if (found == subscribers_.end()) return;
  (*found)->removed = true;
  if (raising_ == 0) subscribers_.erase(found);
}

void Microphone::Drain(std::uint64_t generation) {
  if (generation != generation_ || !capture_) return;
  // A handler may stop the recording; the segment it is reading stays alive.
  const std::shared_ptr<Capture> capture = capture_;
  // Cleared before reading: whatever the device publishes from here on
  // either is read below or posts a new drain.
  capture->drainPosted.exchange(false, std::memory_order_acq_rel);
  if (!capture->overflowReported && capture->queue.dropped() > 0) {
    capture->overflowReported = true;
    AppLog::Warning(
        "microphone: the main thread fell behind the capture; dropping whole segments, whose "
        "indices are skipped");
  }
  while (auto segment = capture->queue.Front()) {
    Raise(generation, static_cast<int>(segment->index), segment->samples);
    if (generation != generation_) return;
    capture->queue.Pop();
  }
}

void Microphone::Raise(std::uint64_t generation, int segment, std::span<const float> samples) {
  ++raising_;
  const std::size_t count = subscribers_.size();
  for (std::size_t i = 0; i < count && generation == generation_; ++i) {
    // A copy: the handler may add subscribers (moving the list) or remove
    // itself while it runs.
    const std::shared_ptr<Subscriber> subscriber = subscribers_[i];
    if (subscriber->removed) continue;
    try {
      subscriber->handler(segment, samples);
    } catch (...) {
      // One failing handler must not starve the others of audio.
      AppLog::Exception(std::current_exception());
    }
  }
  if (--raising_ == 0) {
    std::erase_if(subscribers_, [](const auto& subscriber) { return subscriber->removed; });
  }
}

}  // namespace merolin::platform
