#pragma once

#include <memory>
#include <span>
#include <string>
#include <vector>

#include "platform/audio/audio_device.h"
#include "platform/audio/audio_output.h"

namespace merolin::testing {

// An output the test pulls by hand, on its own thread, keeping everything it
// rendered: audio time moves only when the test says so.
class ManualOutputDevice final : public platform::AudioOutputDevice {
 public:
  bool Open(const platform::AudioConfiguration& wanted, platform::AudioConfiguration& obtained,
            platform::AudioRenderCallback render, std::string&) override {
    obtained = configuration = wanted;
    render_ = std::move(render);
    ++opens;
    return true;
  }
  void Close() override { render_ = nullptr; }
  std::string Describe() const override { return "manual device"; }

  bool isOpen() const { return static_cast<bool>(render_); }

  // Renders `buffers` device buffers and returns what they held.
  std::vector<float> Pump(int buffers = 1) {
    std::vector<float> out(static_cast<std::size_t>(buffers * configuration.dspBufferSize *
                                                    configuration.speakerChannels));
    auto block =
        static_cast<std::size_t>(configuration.dspBufferSize * configuration.speakerChannels);
    for (std::size_t at = 0; at < out.size(); at += block) {
      render_(std::span<float>(out).subspan(at, block));
    }
    played.insert(played.end(), out.begin(), out.end());
    return out;
  }

  platform::AudioConfiguration configuration{};
  std::vector<float> played;
  int opens = 0;

 private:
  platform::AudioRenderCallback render_;
};

// Makes a manual device the engine's output at `configuration`; the engine
// owns it, the test keeps the pointer.
inline ManualOutputDevice& UseManualOutput(const platform::AudioConfiguration& configuration) {
  auto device = std::make_unique<ManualOutputDevice>();
  auto* raw = device.get();
  std::vector<std::unique_ptr<platform::AudioOutputDevice>> devices;
  devices.push_back(std::move(device));
  auto& output = platform::AudioOutput::Instance();
  output.UseDevices(std::move(devices));
  output.Open(configuration);
  return *raw;
}

}  // namespace merolin::testing
