#pragma once

#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "platform/audio/audio_device.h"
#include "platform/audio/mixer.h"

namespace merolin::platform {

// The engine's audio output: the mixer and the device pulling it. Main
// thread, but for the mixer's render side.
class AudioOutput {
 public:
  static AudioOutput& Instance();

  // The devices to try at the next open, in order; the first that opens is
  // used. With none given (or none opening) the null device keeps time.
  void UseDevices(std::vector<std::unique_ptr<AudioOutputDevice>> devices);

  // Opens with `wanted` unless already open. The first open of the process
  // logs which device is in use and its format. False when nothing opened,
  // which only a null device that cannot start its thread causes.
  bool Open(const AudioConfiguration& wanted = {});
  void Close();
  bool isOpen() const { return device_ != nullptr; }

  // What the open output runs at, or what it would be asked for when closed.
  AudioConfiguration GetConfiguration() const { return configuration_; }
  // Closes and opens again with `configuration` (tried on the same devices);
  // voices go on where they were.
  bool Reset(const AudioConfiguration& configuration);

  Mixer& mixer() { return mixer_; }
  // The device in use ("null device", "SDL (pulseaudio)"), empty when closed.
  std::string deviceName() const;

 private:
  AudioOutput() = default;

  Mixer mixer_;
  std::vector<std::unique_ptr<AudioOutputDevice>> devices_;
  std::unique_ptr<AudioOutputDevice> fallback_;
  AudioOutputDevice* device_ = nullptr;
  AudioConfiguration configuration_{};
  bool announced_ = false;
};

}  // namespace merolin::platform
