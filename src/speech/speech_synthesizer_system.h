#pragma once

#include <functional>
#include <string>

#include "framework/singleton.h"
#include "platform/audio/audio_source.h"
#include "platform/runtime/scene_object.h"
#include "platform/runtime/weak_ref.h"
#include "speech/sub_lip_sync_blend_shape.h"
#include "speech/volc_engine_tts.h"

namespace merolin::speech {

// The app's speech front: the speech service's credentials, and the scene
// object whose audio source plays speech while its mouth shapes go to the
// page. Main thread.
class SpeechSynthesizerSystem final : public ravix::Singleton<SpeechSynthesizerSystem> {
 public:
  using LipSyncCallBack = SubLipSyncBlendShape::BlendshapeCallBack;

  // Speaks `text` through a fresh synthesis session: through the lip sync's
  // source when the mouth should move, else through one the session makes.
  // Fails with the session's reason.
  ravix::Task<void> SpeakTextAsync(std::string text, bool isOpenMouthType, std::string voiceType,
                                   float speedRatio, float pitchRatio,
                                   ravix::CancellationToken token,
                                   VolcEngineTTS::CompleteAudio completeAudio);

  // The audio source that the lip sync listens to, made with its scene
  // object on the first call and the same ever after (while the runtime
  // that runs it lives).
  platform::AudioSource& GetSpearkSource();
  // Each analysis of the lip sync, for the mouth shapes.
  void LipSyncUpdate(const platform::LipSyncInfo& info);

  const LipSyncCallBack& lipSyncCallBack() const { return lipSyncCallBack_; }
  // Takes effect at once when the mouth shapes exist, else when they are made.
  void SetLipSyncCallBack(LipSyncCallBack callBack);

  platform::SceneObject* lipSyncObject() const { return lipSyncObject_.Get(); }
  SubLipSyncBlendShape* subLipSync() const { return subLipSync_.Get(); }

  std::string appid;
  std::string Authorization;

 private:
  friend class ravix::Singleton<SpeechSynthesizerSystem>;
  SpeechSynthesizerSystem() = default;

  LipSyncCallBack lipSyncCallBack_;
  platform::WeakRef<platform::SceneObject> lipSyncObject_;
  platform::WeakRef<platform::AudioSource> source_;
  platform::WeakRef<SubLipSyncBlendShape> subLipSync_;
};

}  // namespace merolin::speech
