#include "platform/audio/mixer.h"

#include <algorithm>
#include <cmath>
#include <utility>

namespace merolin::platform {
namespace {

// A voice id carries its slot and the slot's use count, so an old id never
// reaches the slot's next voice.
constexpr int kSlotBits = 8;
static_assert(Mixer::kMaxVoices <= (1 << kSlotBits));

int SlotOf(int voice) { return voice & ((1 << kSlotBits) - 1); }
int UseOf(int voice) { return voice >> kSlotBits; }

}  // namespace

void Mixer::SetFormat(int sampleRate, int channels) {
  sampleRate_.store(sampleRate, std::memory_order_relaxed);
  channels_.store(channels, std::memory_order_relaxed);
}

Mixer::Voice* Mixer::Find(int voice) {
  if (voice < 0 || SlotOf(voice) >= kMaxVoices) return nullptr;
  auto& slot = voices_[static_cast<std::size_t>(SlotOf(voice))];
  return slot.use == UseOf(voice) && slot.state.load(std::memory_order_acquire) != kFree ? &slot
                                                                                         : nullptr;
}

const Mixer::Voice* Mixer::Find(int voice) const { return const_cast<Mixer*>(this)->Find(voice); }

int Mixer::Start(std::shared_ptr<AudioClip> clip, float volume, std::shared_ptr<AudioTap> tap) {
  if (!clip || clip->destroyed()) return -1;
  if (clip->streamed() && clip->channels() > kMaxStreamChannels) return -1;
  Reclaim();
  for (std::size_t i = 0; i < voices_.size(); ++i) {
    auto& voice = voices_[i];
    if (voice.state.load(std::memory_order_acquire) != kFree) continue;
    voice.use = (voice.use + 1) & ((1 << (30 - kSlotBits)) - 1);
    voice.clip = std::move(clip);
    voice.tap = std::move(tap);
    voice.volume.store(volume, std::memory_order_relaxed);
    voice.played.store(0, std::memory_order_relaxed);
    voice.ending = false;
    // A slot's buffer for pulled frames is made the first time it plays a
    // streamed clip, here, as the device's thread must not allocate; most
    // slots never stream, so none is made ahead.
    if (voice.clip->streamed() && voice.stream.empty()) {
      voice.stream.resize(static_cast<std::size_t>(kStreamBlockFrames + 1) * kMaxStreamChannels);
    }
    // Publishes the clip to the device's thread.
    voice.state.store(kStarting, std::memory_order_release);
    return (voice.use << kSlotBits) | static_cast<int>(i);
  }
  return -1;
}

void Mixer::Stop(int id) {
  if (auto* voice = Find(id)) {
    voice->state.store(kStopped);
    Retire(*voice);
  }
}

void Mixer::SetVolume(int id, float volume) {
  if (auto* voice = Find(id)) voice->volume.store(volume, std::memory_order_relaxed);
}

bool Mixer::IsPlaying(int id) const {
  const auto* voice = Find(id);
  if (!voice) return false;
  int state = voice->state.load(std::memory_order_acquire);
  return state == kStarting || state == kPlaying;
}

std::int64_t Mixer::PlayedFrames(int id) const {
  // Still told after the voice has ended, until its slot plays again.
  if (id < 0 || SlotOf(id) >= kMaxVoices) return -1;
  const auto& voice = voices_[static_cast<std::size_t>(SlotOf(id))];
  return voice.use == UseOf(id) ? voice.played.load(std::memory_order_relaxed) : -1;
}

void Mixer::Retire(Voice& voice) {
  if (voice.ending) return;
  voice.ending = true;
  // Every render begun by now may still read the clip; later ones skip it.
  voice.endedAtPass = passesBegun_.load();
}

void Mixer::Reclaim() {
  for (auto& voice : voices_) {
    int state = voice.state.load(std::memory_order_acquire);
    if (state == kFinished) Retire(voice);
    if (!voice.ending || passesEnded_.load() < voice.endedAtPass) continue;
    voice.clip.reset();
    voice.tap.reset();
    voice.ending = false;
    voice.state.store(kFree, std::memory_order_release);
  }
}

float Mixer::Sample(Voice& voice, std::int64_t frame, int channel) {
  const AudioClip& clip = *voice.reading;
  const int channels = clip.channels();
  if (frame >= clip.samples()) return 0;
  if (!clip.streamed()) {
    return clip.data()[static_cast<std::size_t>(frame * channels + channel)];
  }
  while (frame >= voice.streamStart + voice.streamFrames) {
    // The last frame pulled stays in front, for interpolating across blocks.
    std::int64_t end = voice.streamStart + voice.streamFrames;
    std::int64_t kept = voice.streamFrames > 0 ? 1 : 0;
    auto* data = voice.stream.data();
    if (kept) std::copy_n(data + (voice.streamFrames - 1) * channels, channels, data);
    auto frames = std::min<std::int64_t>(kStreamBlockFrames, clip.samples() - end);
    clip.Read(
        std::span<float>(data + kept * channels, static_cast<std::size_t>(frames * channels)));
    voice.streamStart = end - kept;
    voice.streamFrames = kept + frames;
  }
  return voice.stream[static_cast<std::size_t>((frame - voice.streamStart) * channels + channel)];
}

bool Mixer::MixVoice(Voice& voice, std::span<float> out, int channels, double step) {
  const AudioClip& clip = *voice.reading;
  const int clipChannels = clip.channels();
  const auto length = clip.samples();
  const float volume = voice.volume.load(std::memory_order_relaxed);
  const std::size_t frames = out.size() / static_cast<std::size_t>(channels);
  for (std::size_t i = 0; i < frames; ++i) {
    auto frame = static_cast<std::int64_t>(voice.position);
    if (frame >= length) return true;
    auto fraction = static_cast<float>(voice.position - static_cast<double>(frame));
    auto at = [&](int channel) {
      float a = Sample(voice, frame, channel);
      float b = Sample(voice, frame + 1, channel);
      return a + (b - a) * fraction;
    };
    float* target = out.data() + i * static_cast<std::size_t>(channels);
    float mono = 0;
    if (channels == 1 && clipChannels > 1) {
      float sum = 0;
      for (int c = 0; c < clipChannels; ++c) sum += at(c);
      mono = volume * sum / static_cast<float>(clipChannels);
      target[0] += mono;
    } else if (clipChannels == 1) {
      mono = volume * at(0);
      for (int c = 0; c < channels; ++c) target[c] += mono;
    } else {
      for (int c = 0; c < channels; ++c) {
        float value = volume * at(c % clipChannels);
        target[c] += value;
        mono += value / static_cast<float>(channels);
      }
    }
    if (voice.tapping) voice.tapping->Write(mono);
    voice.position += step;
  }
  return static_cast<std::int64_t>(voice.position) >= length;
}

void Mixer::Render(std::span<float> out) {
  auto pass = passesBegun_.fetch_add(1) + 1;
  const int rate = sampleRate_.load(std::memory_order_relaxed);
  const int channels = channels_.load(std::memory_order_relaxed);
  std::fill(out.begin(), out.end(), 0.0f);
  for (auto& voice : voices_) {
    int state = voice.state.load(std::memory_order_acquire);
    if (state == kStarting) {
      voice.reading = voice.clip.get();
      voice.tapping = voice.tap.get();
      voice.position = 0;
      voice.streamStart = 0;
      voice.streamFrames = 0;
      if (voice.reading->streamed()) voice.reading->SetPosition(0);
      if (!voice.state.compare_exchange_strong(state, kPlaying)) continue;
      state = kPlaying;
    }
    if (state != kPlaying) continue;
    bool ended =
        voice.reading->destroyed() ||
        MixVoice(voice, out, channels, static_cast<double>(voice.reading->frequency()) / rate);
    voice.played.store(
        std::min(static_cast<std::int64_t>(voice.position), voice.reading->samples()),
        std::memory_order_relaxed);
    if (voice.tapping) voice.tapping->Publish(rate);
    if (ended) voice.state.compare_exchange_strong(state, kFinished);
  }
  for (auto& sample : out) sample = std::clamp(sample, -1.0f, 1.0f);
  passesEnded_.store(pass);
}

}  // namespace merolin::platform
