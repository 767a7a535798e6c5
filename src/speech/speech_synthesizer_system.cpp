#include "speech/speech_synthesizer_system.h"

#include <utility>

#include "platform/audio/lip_sync.h"
#include "platform/paths.h"
#include "platform/runtime/runtime.h"

namespace merolin::speech {

platform::AudioSource& SpeechSynthesizerSystem::GetSpearkSource() {
  if (auto* source = source_.Get(); source && lipSyncObject_.Get()) return *source;
  auto profile = platform::LipSyncProfile::Load(platform::Paths::StreamingAssetsPath() / "lipsync" /
                                                "female.json");
  auto& object = platform::Runtime::Current().CreateSceneObject("LipSync");
  lipSyncObject_ = platform::WeakRef(&object);
  auto& lipSync = object.AddComponent<platform::LipSync>(std::move(profile));
  lipSync.AddUpdateHandler([this](const platform::LipSyncInfo& info) { LipSyncUpdate(info); });
  auto& source = object.AddComponent<platform::AudioSource>();
  // Heard already if it plays before the next frame.
  lipSync.Listen(source);
  source_ = platform::WeakRef(&source);
  auto& mouth = object.AddComponent<SubLipSyncBlendShape>();
  subLipSync_ = platform::WeakRef(&mouth);
  mouth.blendShapes = MouthShapes();
  mouth.blendshapeCallBack = lipSyncCallBack_;
  return source;
}

void SpeechSynthesizerSystem::LipSyncUpdate(const platform::LipSyncInfo& info) {
  if (auto* mouth = subLipSync_.Get()) mouth->OnLipSyncUpdate(info);
}

void SpeechSynthesizerSystem::SetLipSyncCallBack(LipSyncCallBack callBack) {
  lipSyncCallBack_ = std::move(callBack);
  if (auto* mouth = subLipSync_.Get()) mouth->blendshapeCallBack = lipSyncCallBack_;
}

ravix::Task<void> SpeechSynthesizerSystem::SpeakTextAsync(
    std::string text, bool isOpenMouthType, std::string voiceType, float speedRatio,
    float pitchRatio, ravix::CancellationToken token, VolcEngineTTS::CompleteAudio completeAudio) {
  platform::AudioSource* source = isOpenMouthType ? &GetSpearkSource() : nullptr;
  auto tts = std::make_shared<VolcEngineTTS>();
  tts->appid = appid;
  tts->Authorization = Authorization;
  auto speak = tts->Speak(std::move(text), source, std::move(voiceType), speedRatio, pitchRatio,
                          std::move(token), std::move(completeAudio));
  co_await speak;
}

}  // namespace merolin::speech
