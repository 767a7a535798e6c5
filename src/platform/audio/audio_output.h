#pragma once

#include <memory>
#include <mutex>
#include <string>
#include <thread>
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
  // Opens on a thread of its own: finding a sound card can take a tenth of
  // a second the app's start need not wait for. Whatever uses the output
  // next waits for it to be done.
  void OpenInBackground(const AudioConfiguration& wanted = {});
  void Close();
  bool isOpen();

  // What the open output runs at, or what it would be asked for when closed.
  AudioConfiguration GetConfiguration();
  // Closes and opens again with `configuration` (tried on the same devices);
  // voices go on where they were.
  bool Reset(const AudioConfiguration& configuration);

  Mixer& mixer() { return mixer_; }
  // The device in use ("null device", "SDL (pulseaudio)"), empty when closed.
  std::string deviceName();

 private:
  AudioOutput() = default;
  ~AudioOutput();
  bool OpenNow(const AudioConfiguration& wanted);
  void Settle();

  Mixer mixer_;
  std::vector<std::unique_ptr<AudioOutputDevice>> devices_;
  std::unique_ptr<AudioOutputDevice> fallback_;
  AudioOutputDevice* device_ = nullptr;
  AudioConfiguration configuration_{};
  bool announced_ = false;
  std::thread opening_;
};

}  // namespace merolin::platform
