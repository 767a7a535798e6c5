#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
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

// Fills `data` (interleaved) with the clip's next samples; for streamed
// clips it runs on the audio thread.
using PCMReaderCallback = std::function<void(std::span<float> data)>;
// Where the next read starts, in frames; on the audio thread for streamed
// clips (0 as each playback starts).
using PCMSetPositionCallback = std::function<void(int position)>;

// Audio as interleaved float samples, nominally in [-1, 1]: held in memory,
// or streamed — pulled through a reader while it plays. Immutable once made
// (but for the destroyed mark), so the audio thread may read a clip while the
// main thread still holds it.
class AudioClip {
 public:
  // Throws std::invalid_argument unless channels >= 1, frequency > 0 and the
  // samples make whole frames.
  static std::shared_ptr<AudioClip> Create(std::string name, std::vector<float> interleaved,
                                           int channels, int frequency);
  // `lengthSamples` frames long. Streamed, the reader is pulled in blocks
  // while the clip plays; otherwise it is read once, here, into memory.
  // Throws std::invalid_argument unless lengthSamples >= 0, channels >= 1,
  // frequency > 0 and there is a reader.
  static std::shared_ptr<AudioClip> Create(std::string name, int lengthSamples, int channels,
                                           int frequency, bool stream, PCMReaderCallback reader,
                                           PCMSetPositionCallback setPosition = {});

  AudioClip(const AudioClip&) = delete;
  AudioClip& operator=(const AudioClip&) = delete;

  const std::string& name() const { return name_; }
  int channels() const { return channels_; }
  int frequency() const { return frequency_; }
  // Frames: samples per channel.
  std::int64_t samples() const { return frames_; }
  // Seconds.
  float length() const { return static_cast<float>(frames_) / static_cast<float>(frequency_); }
  // Interleaved, channels() floats per frame; empty for a streamed clip.
  std::span<const float> data() const { return data_; }

  bool streamed() const { return static_cast<bool>(reader_); }
  // Audio thread, streamed clips only.
  void Read(std::span<float> data) const { reader_(data); }
  void SetPosition(int position) const {
    if (setPosition_) setPosition_(position);
  }

  // Sources playing the clip stop at their next block; the samples go when
  // the last holder lets go, never on the audio thread.
  void Destroy() { destroyed_.store(true, std::memory_order_release); }
  bool destroyed() const { return destroyed_.load(std::memory_order_acquire); }

 private:
  AudioClip(std::string name, std::vector<float> interleaved, int channels, int frequency);

  std::string name_;
  // Kept apart from data_ so a clip that is not held in memory can still
  // tell its length.
  std::int64_t frames_;
  int channels_;
  int frequency_;
  std::vector<float> data_;
  PCMReaderCallback reader_;
  PCMSetPositionCallback setPosition_;
  std::atomic<bool> destroyed_{false};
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
