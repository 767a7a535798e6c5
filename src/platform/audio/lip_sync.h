#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/audio/audio_tap.h"
#include "platform/audio/lip_sync_profile.h"
#include "platform/audio/mfcc.h"
#include "platform/runtime/component.h"

namespace merolin::platform {

class AudioSource;

// One frame's analysis: how much each phoneme of the profile (in its order)
// the latest audio sounds like, and how loud it is against the profile's
// level (0 in silence; above 1 when louder than the recorded voice).
struct LipSyncInfo {
  std::vector<std::string> phonemes;
  std::vector<float> ratios;
  float volume = 0;
  float rawVolume = 0;  // RMS
};

// Listens to the audio source on its scene object and, every frame, raises
// an update with what the latest audio sounds like. Main thread.
class LipSync final : public Component {
 public:
  using UpdateHandler = std::function<void(const LipSyncInfo&)>;

  explicit LipSync(LipSyncProfile profile);
  void AddUpdateHandler(UpdateHandler handler) { handlers_.push_back(std::move(handler)); }
  // Hears `source` from its next playback on. Without this, the first audio
  // source on the scene object is found at the next frame.
  void Listen(AudioSource& source);

 protected:
  void Update() override;

 private:
  void Analyze();

  LipSyncProfile profile_;
  std::shared_ptr<AudioTap> tap_ = std::make_shared<AudioTap>();
  std::unique_ptr<Mfcc> mfcc_;
  std::vector<float> incoming_;
  std::vector<float> history_;  // the latest frame's worth of samples
  Mfcc::Coefficients coefficients_{};
  LipSyncInfo info_;
  std::vector<UpdateHandler> handlers_;
};

// A mouth shape a face could show, with its current weight.
struct BlendShapeInfo {
  std::string phoneme;
  std::int32_t index = -1;  // of the face mesh's blend shape; only passed on
  float maxWeight = 1;
  float weight = 0;
  float weightVelocity = 0;  // the smoothing's state
};

// Eases each shape's weight towards the latest ratio of its phoneme and then
// applies them. With no face mesh in this shell, applying is for subclasses.
class LipSyncBlendShape : public Component {
 public:
  // The update entry: the analysis of this frame.
  void OnLipSyncUpdate(const LipSyncInfo& info);
  // Called each frame after the weights moved.
  virtual void OnApplyBlendShapes() {}

  std::vector<BlendShapeInfo> blendShapes;
  // Seconds a weight takes to get most of the way to its target.
  float smoothness = 0.05f;
  // The loudness of the latest analysis.
  float volume = 0;

 protected:
  void Update() override;

 private:
  std::vector<std::string> phonemes_;
  std::vector<float> ratios_;
};

}  // namespace merolin::platform
