#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <memory>
#include <span>
#include <vector>

#include "platform/audio/audio_clip.h"
#include "platform/audio/audio_tap.h"

namespace merolin::platform {

// Mixes every playing voice into the device's buffer. The main thread starts,
// stops and reads voices; the device's thread renders. Rendering never
// allocates, frees or waits: a voice's clip is handed over through its state
// word and let go on the main thread only once no render can still be using
// it.
class Mixer {
 public:
  static constexpr int kMaxVoices = 32;
  // Frames a streamed clip is pulled in, and the most channels a clip may
  // have and still stream.
  static constexpr int kStreamBlockFrames = 1024;
  static constexpr int kMaxStreamChannels = 8;

  Mixer() = default;
  Mixer(const Mixer&) = delete;
  Mixer& operator=(const Mixer&) = delete;

  // Main thread; a render already running keeps the format it began with.
  void SetFormat(int sampleRate, int channels);
  int sampleRate() const { return sampleRate_.load(std::memory_order_relaxed); }
  int channels() const { return channels_.load(std::memory_order_relaxed); }

  // Main thread. A voice id, or -1 when every voice is taken or the clip
  // cannot be played (destroyed, or too many channels to stream). A tap
  // hears the voice as it is mixed, volume applied.
  int Start(std::shared_ptr<AudioClip> clip, float volume, std::shared_ptr<AudioTap> tap = {});
  void Stop(int voice);
  void SetVolume(int voice, float volume);
  bool IsPlaying(int voice) const;
  // Clip frames rendered so far: what has been heard. After the voice has
  // ended, its last count until its slot plays another voice; then -1.
  std::int64_t PlayedFrames(int voice) const;
  // Lets go of the clips of voices that ended and that no render can still
  // be reading; Start calls it.
  void Reclaim();

  // The device's thread: `out` interleaved in the format set, overwritten.
  void Render(std::span<float> out);

 private:
  enum State : int { kFree, kStarting, kPlaying, kFinished, kStopped };

  struct Voice {
    std::atomic<int> state{kFree};
    std::atomic<float> volume{1};
    std::atomic<std::int64_t> played{0};
    // Main thread only; keeps the clip alive while the voice may be read.
    std::shared_ptr<AudioClip> clip;
    std::shared_ptr<AudioTap> tap;
    // Counts the slot's uses; part of the voice id.
    int use = 0;
    // Set when it ended: reclaimable once a render has finished after this.
    std::uint64_t endedAtPass = 0;
    bool ending = false;

    // The device's thread only.
    const AudioClip* reading = nullptr;
    AudioTap* tapping = nullptr;
    double position = 0;  // in clip frames
    // A streamed clip's pulled frames, with the frame before them kept for
    // interpolating across the seam.
    std::vector<float> stream;
    std::int64_t streamStart = 0;  // clip frame of stream's first frame
    std::int64_t streamFrames = 0;
  };

  Voice* Find(int voice);
  const Voice* Find(int voice) const;
  void Retire(Voice& voice);
  bool MixVoice(Voice& voice, std::span<float> out, int channels, double step);
  // The clip's frame `frame` (0 past the end), for the channel `channel`.
  float Sample(Voice& voice, std::int64_t frame, int channel);

  std::array<Voice, kMaxVoices> voices_;
  std::atomic<int> sampleRate_{48000};
  std::atomic<int> channels_{2};
  // Renders begun and ended; a clip let go after a voice ended is safe once
  // every render begun before then has ended.
  std::atomic<std::uint64_t> passesBegun_{0};
  std::atomic<std::uint64_t> passesEnded_{0};
};

}  // namespace merolin::platform
