/*
 * Ties a clip to at most one mixer voice, whose number is in voice_, or -1 when there is none.
 * Play drops the old voice before starting another, and a voice that ends by itself keeps its
 * number here until Stop, so time can still be asked.
 */
#include "platform/audio/audio_source.h"

#include <utility>

#include "platform/audio/audio_output.h"
#include "platform/runtime/main_thread.h"

namespace merolin::platform {
namespace {
Mixer& TheMixer() { return AudioOutput::Instance().mixer(); }
}  // namespace

void AudioSource::SetClip(std::shared_ptr<AudioClip> clip) {
  MEROLIN_ASSERT_MAIN_THREAD();
  // Setting the same clip again leaves it playing.
  if (clip != clip_) Stop();
  clip_ = std::move(clip);
}

void AudioSource::Play() {
  MEROLIN_ASSERT_MAIN_THREAD();
  Stop();
  if (!clip_ || clip_->destroyed()) return;
  // Returns at once if already open; otherwise it reopens with the last known configuration.
  if (!AudioOutput::Instance().Open(AudioOutput::Instance().GetConfiguration())) return;
  voice_ = TheMixer().Start(clip_, volume_, tap_);
}

void AudioSource::Stop() {
  MEROLIN_ASSERT_MAIN_THREAD();
  if (voice_ < 0) return;
  TheMixer().Stop(voice_);
  voice_ = -1;
  heard_ = 0;
}

bool AudioSource::isPlaying() const {
  MEROLIN_ASSERT_MAIN_THREAD();
  return voice_ >= 0 && TheMixer().IsPlaying(voice_);
}

float AudioSource::time() const {
  MEROLIN_ASSERT_MAIN_THREAD();
  if (!clip_) return 0;
  if (voice_ >= 0) {
    auto played = TheMixer().PlayedFrames(voice_);
    // A negative count keeps the last one seen. 24000 frames at 48000 Hz give 0.5 seconds.
    if (played >= 0) heard_ = played;
  }
  return static_cast<float>(heard_) / static_cast<float>(clip_->frequency());
}

void AudioSource::SetVolume(float volume) {
  MEROLIN_ASSERT_MAIN_THREAD();
  volume_ = volume;
  // Without a voice the value just waits for the next Play.
  if (voice_ >= 0) TheMixer().SetVolume(voice_, volume);
}

}  // namespace merolin::platform
