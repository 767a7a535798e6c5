#pragma once

#include <functional>
#include <span>
#include <string>

namespace merolin::platform {

// What the output runs at. The device may not give what was asked; it says
// what it gave.
struct AudioConfiguration {
  int sampleRate = 48000;
  int speakerChannels = 2;
  // Frames per pull of the mixer.
  int dspBufferSize = 1024;

  bool operator==(const AudioConfiguration&) const = default;
};

// Fills `out` (interleaved, the obtained channel count, frames =
// out.size() / channels) on the device's own thread.
using AudioRenderCallback = std::function<void(std::span<float> out)>;

// A place the mixed output goes: a sound card, a clock that discards it, a
// file. Open and Close are called from the main thread, never concurrently.
class AudioOutputDevice {
 public:
  virtual ~AudioOutputDevice() = default;

  // Starts pulling `render` from the device's thread; `obtained` tells the
  // configuration it runs at. False, with nothing started and `error` set,
  // when it cannot open.
  virtual bool Open(const AudioConfiguration& wanted, AudioConfiguration& obtained,
                    AudioRenderCallback render, std::string& error) = 0;
  // Stops pulling; once it returns, `render` is not called again.
  virtual void Close() = 0;
  // For the log line naming the output in use ("SDL (pulseaudio)", "null
  // device", "WAV file out.wav").
  virtual std::string Describe() const = 0;
};

// Hands each block it captured (mono float samples in [-1, 1] at the rate
// asked for) to the microphone, from the device's own thread.
using AudioCaptureCallback = std::function<void(std::span<const float> samples)>;

// Where microphone samples come from. Open and Close are called from the
// main thread, never concurrently.
class AudioCaptureDevice {
 public:
  virtual ~AudioCaptureDevice() = default;

  // Starts capturing mono at `frequency` Hz, delivering blocks of about
  // `blockFrames` through `deliver`. False, with `error` set and nothing
  // started, when it cannot.
  virtual bool Open(int frequency, int blockFrames, AudioCaptureCallback deliver,
                    std::string& error) = 0;
  // Stops; once it returns, `deliver` is not called again.
  virtual void Close() = 0;
  virtual std::string Describe() const = 0;
};

}  // namespace merolin::platform
