#pragma once

#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "platform/audio/audio_device.h"
#include "platform/audio/paced_thread.h"

namespace merolin::platform {

// A microphone that hears a sound file (WAV, or anything else libsndfile
// reads): the file is read at every open, mixed to mono and resampled to the
// asked rate, then delivered a block at a time from its start; after its end
// the microphone hears silence and keeps running.
class WavFileCaptureDevice final : public AudioCaptureDevice {
 public:
  enum class Pacing {
    // A thread of its own delivers a block per block's worth of real time.
    RealTime,
    // Nothing is delivered but by Pump, so audio time moves only when the
    // caller says.
    Manual,
  };

  explicit WavFileCaptureDevice(std::filesystem::path file, Pacing pacing = Pacing::RealTime);
  ~WavFileCaptureDevice() override;

  bool Open(int frequency, int blockFrames, AudioCaptureCallback deliver,
            std::string& error) override;
  void Close() override;
  std::string Describe() const override { return "WAV file " + file_.string(); }

  // Manual pacing: delivers `blocks` blocks on the calling thread. Any thread
  // may pump, one at a time; while closed, and under real-time pacing, it does
  // nothing.
  void Pump(int blocks = 1);

 private:
  void DeliverBlock();

  const std::filesystem::path file_;
  const Pacing pacing_;
  // Manual pacing: Close waits for a pump delivering on another thread.
  std::mutex pumping_;
  std::vector<float> samples_;  // mono, at the opened rate
  std::size_t position_ = 0;
  std::vector<float> block_;
  AudioCaptureCallback deliver_;
  std::unique_ptr<PacedThread> clock_;
};

}  // namespace merolin::platform
