/*
 * Turns the samples a tap collected into phoneme ratios and a volume each frame, and eases mouth
 * shapes towards such ratios. LipSync slides new samples into a fixed-length history, matches its
 * coefficients against the profile and passes the result to its handlers. LipSyncBlendShape keeps
 * a copy of the last result it was given, and its own Update moves the weights.
 */
#include "platform/audio/lip_sync.h"

#include <algorithm>
#include <cmath>
#include <utility>

#include "platform/audio/audio_source.h"
#include "platform/runtime/scene_object.h"
#include "platform/runtime/time.h"

namespace merolin::platform {
namespace {

// Below this RMS (about -50 dBFS) the audio counts as silence.
constexpr float kSilentRms = 0.003f;

// Critically damped easing of `current` towards `target`.
float SmoothDamp(float current, float target, float& velocity, float smoothTime, float dt) {
  // Keeps omega finite when the smoothing time is zero or negative.
  smoothTime = std::max(smoothTime, 1e-4f);
  const float omega = 2 / smoothTime;
  const float x = omega * dt;
  // Approximates exp(-x) and stays at or below 1 for any dt from 0 up, so a long frame can't make
  // the weight blow up. With smoothTime 0.05 and dt 0.025, x is 1 and decay about 0.368; a weight
  // at rest at 0 with target 1 moves to about 0.26.
  const float decay = 1 / (1 + x + 0.48f * x * x + 0.235f * x * x * x);
  const float change = current - target;
  const float push = (velocity + omega * change) * dt;
  velocity = (velocity - omega * push) * decay;
  return target + (change + push) * decay;
}

}  // namespace

LipSync::LipSync(LipSyncProfile profile) : profile_(std::move(profile)) {
  // Names and ratios share the profile's order and length, so one index serves both.
  for (const auto& phoneme : profile_.phonemes()) info_.phonemes.push_back(phoneme.name);
  info_.ratios.assign(info_.phonemes.size(), 0.0f);
  // Caps what one frame can take from the tap; if more is waiting, the newest 8192 samples are
  // read.
  incoming_.resize(8192);
}

void LipSync::Listen(AudioSource& source) { source.SetTap(tap_); }

void LipSync::Update() {
  // Checked each frame, so a source added later is found too. One that already has a tap keeps it.
  if (auto* source = sceneObject().GetComponent<AudioSource>(); source && !source->tap()) {
    Listen(*source);
  }
  Analyze();
  for (const auto& handler : handlers_) handler(info_);
}

void LipSync::Analyze() {
  const auto count = tap_->Read(incoming_);
  const int rate = tap_->sampleRate();
  if (count == 0 || rate <= 0) {
    // Nothing played since the last frame.
    info_.volume = info_.rawVolume = 0;
    std::fill(info_.ratios.begin(), info_.ratios.end(), 0.0f);
    return;
  }
  // Samples at another rate can't be mixed into the history, so it restarts as zeros at the new
  // frame length.
  if (!mfcc_ || mfcc_->sampleRate() != rate) {
    mfcc_ = std::make_unique<Mfcc>(rate);
    history_.assign(static_cast<std::size_t>(mfcc_->frameLength()), 0.0f);
  }
  // The newest frame's worth of samples, older ones shifted out.
  const auto length = history_.size();
  // With a length of 1024 and 800 new samples, the last 224 old ones move to the front and the 800
  // follow. With 3000 new ones, only their last 1024 are used and nothing old stays.
  const auto fresh = std::min(count, length);
  std::move(history_.begin() + static_cast<std::ptrdiff_t>(fresh), history_.end(),
            history_.begin());
  std::copy(incoming_.begin() + static_cast<std::ptrdiff_t>(count - fresh),
            incoming_.begin() + static_cast<std::ptrdiff_t>(count),
            history_.end() - static_cast<std::ptrdiff_t>(fresh));
  const float rms = mfcc_->Analyze(history_, coefficients_);
  info_.rawVolume = rms;
  // Near silence isn't matched, so the ratios go to zero, but rawVolume keeps the measured level.
  if (rms < kSilentRms) {
    info_.volume = 0;
    std::fill(info_.ratios.begin(), info_.ratios.end(), 0.0f);
    return;
  }
  info_.volume = rms / profile_.referenceRms();
  profile_.Match(coefficients_, info_.ratios);
}

void LipSyncBlendShape::OnLipSyncUpdate(const LipSyncInfo& info) {
  phonemes_ = info.phonemes;
  ratios_ = info.ratios;
  volume = info.volume;
}

void LipSyncBlendShape::Update() {
  const float dt = Time::DeltaTime();
  for (auto& shape : blendShapes) {
    // A shape whose phoneme isn't in the analysis eases back to 0; if a name occurs twice, the
    // last ratio counts.
    float target = 0;
    for (std::size_t p = 0; p < phonemes_.size(); ++p) {
      if (phonemes_[p] == shape.phoneme) target = ratios_[p];
    }
    shape.weight = SmoothDamp(shape.weight, target, shape.weightVelocity, smoothness, dt);
  }
  OnApplyBlendShapes();
}

}  // namespace merolin::platform
