#pragma once

#include <cstdint>
#include <memory>
#include <utility>

#include "platform/audio/audio_clip.h"
#include "platform/audio/audio_tap.h"
#include "platform/runtime/component.h"

namespace merolin::platform {

// Plays one clip at a time through the engine's audio output. Main thread.
class AudioSource final : public Component {
 public:
  const std::shared_ptr<AudioClip>& clip() const { return clip_; }
  // A playing clip stops first.
  void SetClip(std::shared_ptr<AudioClip> clip);

  // From the start of the clip, opening the output if it is not open yet.
  // Without a clip, or with a destroyed one, nothing plays.
  void Play();
  void Stop();
  bool isPlaying() const;
  // Seconds of the clip rendered in this playback: what has been heard, up
  // to a device buffer ahead of the speaker.
  float time() const;

  // Hears every later playback as it is mixed.
  void SetTap(std::shared_ptr<AudioTap> tap) { tap_ = std::move(tap); }
  const std::shared_ptr<AudioTap>& tap() const { return tap_; }

  float volume() const { return volume_; }
  void SetVolume(float volume);

 public:
  ~AudioSource() override { Stop(); }

 private:
  std::shared_ptr<AudioClip> clip_;
  std::shared_ptr<AudioTap> tap_;
  int voice_ = -1;
  float volume_ = 1;
  // The last play time seen, for when the voice has ended and gone.
  mutable std::int64_t heard_ = 0;
};

}  // namespace merolin::platform
