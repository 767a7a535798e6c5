#pragma once

#include <filesystem>
#include <memory>
#include <vector>

#include "platform/audio/audio_device.h"
#include "platform/audio/paced_thread.h"

typedef struct sf_private_tag SNDFILE;

namespace merolin::platform {

// Keeps time with no sound card: pulls the mixer one buffer per buffer's
// worth of real time, to absolute deadlines, and drops what it gets.
class NullOutputDevice : public AudioOutputDevice {
 public:
  bool Open(const AudioConfiguration& wanted, AudioConfiguration& obtained,
            AudioRenderCallback render, std::string& error) override;
  void Close() override;
  std::string Describe() const override { return "null device"; }

 protected:
  // The clock's thread: what was just rendered.
  virtual void Consume(std::span<const float>) {}

 private:
  std::vector<float> buffer_;
  AudioRenderCallback render_;
  std::unique_ptr<PacedThread> clock_;
};

// The null device's clock, recording exactly what was played into a WAV file
// of 32-bit float samples. The file is made at the first open and written on
// across resets; it is a complete file after every close.
class WavFileOutputDevice final : public NullOutputDevice {
 public:
  explicit WavFileOutputDevice(std::filesystem::path file) : file_(std::move(file)) {}
  ~WavFileOutputDevice() override;

  bool Open(const AudioConfiguration& wanted, AudioConfiguration& obtained,
            AudioRenderCallback render, std::string& error) override;
  void Close() override;
  std::string Describe() const override { return "WAV file " + file_.string(); }

 private:
  void Consume(std::span<const float> samples) override;

  std::filesystem::path file_;
  SNDFILE* sink_ = nullptr;
  int channels_ = 0;
  // A reset asks again; the file keeps the format it was made with.
  AudioConfiguration recorded_{};
};

}  // namespace merolin::platform
