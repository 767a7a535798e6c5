#pragma once

#include <cstdint>
#include <string>

#include "platform/audio/audio_device.h"

namespace merolin::platform {

struct SdlAudioOptions {
  // SDL's "dummy" and "disk" drivers stand behind no sound card and keep
  // poor time (dummy drifts well below real time); the engine's own null
  // device and WAV file do those jobs. They are used only when asked for:
  // here, or by the user naming them in SDL_AUDIODRIVER.
  bool allowDummyAndDisk = false;
};

// An open SDL device as output and capture both hold it: the device, the
// driver it opened on and the share of SDL's audio subsystem it keeps.
struct SdlDeviceHandle {
  std::uint32_t id = 0;
  std::string driver;

  // Closes the device, which joins SDL's audio thread, and gives the share
  // back. False when nothing was open.
  bool Close();
  // `prefix` and the driver of the last open: "SDL (pulseaudio)".
  std::string Describe(const char* prefix) const;
};

// The sound card, through whatever SDL driver the system offers (PulseAudio,
// PipeWire, ALSA). The mixer is pulled straight from SDL's audio thread.
class SdlOutputDevice final : public AudioOutputDevice {
 public:
  explicit SdlOutputDevice(SdlAudioOptions options = {}) : options_(options) {}
  ~SdlOutputDevice() override { Close(); }
  // SDL holds a pointer to render_ while open.
  SdlOutputDevice(const SdlOutputDevice&) = delete;
  SdlOutputDevice& operator=(const SdlOutputDevice&) = delete;

  bool Open(const AudioConfiguration& wanted, AudioConfiguration& obtained,
            AudioRenderCallback render, std::string& error) override;
  void Close() override;
  // "SDL (pulseaudio)": the driver of the last open.
  std::string Describe() const override { return device_.Describe("SDL"); }

 private:
  SdlAudioOptions options_;
  SdlDeviceHandle device_;
  AudioRenderCallback render_;
};

// The microphone, through SDL's capture side. SDL converts to mono float at
// the asked rate whatever the hardware gives; only the block size may differ
// from the one asked.
class SdlCaptureDevice final : public AudioCaptureDevice {
 public:
  explicit SdlCaptureDevice(SdlAudioOptions options = {}) : options_(options) {}
  ~SdlCaptureDevice() override { Close(); }
  SdlCaptureDevice(const SdlCaptureDevice&) = delete;
  SdlCaptureDevice& operator=(const SdlCaptureDevice&) = delete;

  bool Open(int frequency, int blockFrames, AudioCaptureCallback deliver,
            std::string& error) override;
  void Close() override;
  // "SDL capture (pulseaudio)".
  std::string Describe() const override { return device_.Describe("SDL capture"); }

 private:
  SdlAudioOptions options_;
  SdlDeviceHandle device_;
  AudioCaptureCallback deliver_;
};

}  // namespace merolin::platform
