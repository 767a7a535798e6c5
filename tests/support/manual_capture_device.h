#pragma once

#include <memory>
#include <string>
#include <vector>

#include "platform/audio/audio_device.h"
#include "platform/audio/microphone.h"

namespace merolin::testing {

// A microphone the test speaks into by hand: blocks are delivered on the
// calling thread only when the test says, so audio time moves with it.
class ManualCaptureDevice final : public platform::AudioCaptureDevice {
 public:
  bool Open(int frequency, int blockFrames, platform::AudioCaptureCallback deliver,
            std::string& error) override {
    if (refuse) {
      error = "refused by the test";
      return false;
    }
    openedFrequency = frequency;
    openedBlockFrames = blockFrames;
    deliver_ = std::move(deliver);
    return true;
  }
  void Close() override { deliver_ = nullptr; }
  std::string Describe() const override { return "manual capture device"; }

  bool isOpen() const { return static_cast<bool>(deliver_); }

  // `blocks` blocks of `value`, while open; the microphone hands them on in
  // the next frame.
  void Speak(int blocks, float value = 0.25f) {
    const std::vector<float> block(static_cast<std::size_t>(openedBlockFrames), value);
    for (int i = 0; i < blocks && deliver_; ++i) deliver_(block);
  }

  bool refuse = false;
  int openedFrequency = 0;
  int openedBlockFrames = 0;

 private:
  platform::AudioCaptureCallback deliver_;
};

// Makes a manual device the shared microphone's; the microphone owns it, the
// test keeps the reference. Only while the microphone is not recording.
inline ManualCaptureDevice& UseManualCapture() {
  auto device = std::make_unique<ManualCaptureDevice>();
  auto& raw = *device;
  platform::Microphone::Instance().SetDevice(std::move(device));
  return raw;
}

}  // namespace merolin::testing
