#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <vector>

namespace merolin::platform {

// The audio-format codes callers pass for decoding (values fixed by callers).
enum class AudioType : std::int32_t {
  UNKNOWN = 0,
  ACC = 1,
  AIFF = 2,
  IT = 10,
  MOD = 12,
  MPEG = 13,
  OGGVORBIS = 14,
  S3M = 17,
  WAV = 20,
  XM = 21,
  XMA = 22,
  VAG = 23,
  AUDIOQUEUE = 24,
};

// Audio held in memory as interleaved float samples, nominally in [-1, 1].
// Immutable once made, so the audio thread may read a clip while the main
// thread still holds it.
class AudioClip {
 public:
  // Throws std::invalid_argument unless channels >= 1, frequency > 0 and the
  // samples make whole frames.
  static std::shared_ptr<AudioClip> Create(std::string name, std::vector<float> interleaved,
                                           int channels, int frequency);

  AudioClip(const AudioClip&) = delete;
  AudioClip& operator=(const AudioClip&) = delete;

  const std::string& name() const { return name_; }
  int channels() const { return channels_; }
  int frequency() const { return frequency_; }
  // Frames: samples per channel.
  std::int64_t samples() const { return frames_; }
  // Seconds.
  float length() const { return static_cast<float>(frames_) / static_cast<float>(frequency_); }
  // Interleaved, channels() floats per frame.
  std::span<const float> data() const { return data_; }

 private:
  AudioClip(std::string name, std::vector<float> interleaved, int channels, int frequency);

  std::string name_;
  // Kept apart from data_ so a clip that is not held in memory can still
  // tell its length.
  std::int64_t frames_;
  int channels_;
  int frequency_;
  std::vector<float> data_;
};

// Decodes MP3, Ogg Vorbis, WAV or AIFF held in memory. Null, with a warning
// in the app log, when the data is corrupt, decodes to nothing, is of another
// format than `type` names (UNKNOWN takes whatever libsndfile recognises), or
// would take more than 1 GiB as floats. Data cut short gives the frames that
// could be decoded: the frame count in a header is not trusted. Safe from
// any thread.
std::shared_ptr<AudioClip> DecodeAudioClip(std::span<const std::uint8_t> encoded, AudioType type,
                                           std::string name);

}  // namespace merolin::platform
