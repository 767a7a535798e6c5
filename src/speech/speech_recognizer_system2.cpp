#include "speech/speech_recognizer_system2.h"

#include <utility>

#include "framework/player_main_loop.h"

namespace merolin::speech {

SpeechRecognizerSystem2& SpeechRecognizerSystem2::instance() {
  // Never destroyed: a session's callbacks may still be about at exit.
  static auto* instance = new SpeechRecognizerSystem2();
  return *instance;
}

ravix::Task<SpeechRecognizerSystem2::Result> SpeechRecognizerSystem2::Recognizer(
    ravix::CancellationToken token, float vadTime, float maxDuration, std::int32_t realTimeGet) {
  rawAudioData = {};
  TxBuilder builder;
  builder.appid = appid;
  builder.secretid = secretId;
  builder.secretkey = secretKey;
  builder.needvad = 1;
  builder.voice_format = 1;
  builder.engine_model_type = "16k_en";
  // In float, as the page's seconds are: 0.7 s is 700 ms, not 699.
  builder.vad_silence_time = static_cast<std::int32_t>(vadTime * 1000.0f);
  TaskCompletionSource = ravix::TaskCompletionSource<Result>();
  const auto result = TaskCompletionSource.GetTask();

  controller = builder.Build();
  controller->delayTime = delayTime;
  controller->Start();
  controller->onAsrCallBack = [this](const std::string& text, const Audio& audio) {
    OnAsrCallBack(text, audio);
  };
  if (realTimeGet == 1) {
    controller->onAsrRealTimeCallBack = [this](const std::string& text, const Audio& audio) {
      OnAsrRealTimeHandler(text, audio);
    };
  }
  controller->StartCapsAudio();
  // A microphone that would not start has ended the session already; a timer
  // or a registration left behind would end the next one.
  if (!result.IsCompleted()) {
    maxDurationIndex = ravix::Tick::SetTimeout([this] { EndByMaxDuration(); }, maxDuration, true);
    maxDurationArmed_ = true;
    cancelRegistration_ = token.Register([this] { Cancel(); });
  }
  auto recognized = co_await result;
  co_return recognized;
}

void SpeechRecognizerSystem2::OnAsrCallBack(const std::string& obj, const Audio& rawAudioData) {
  // Copies first: they may belong to the client this ends.
  Result recognized{!obj.empty(), obj, rawAudioData};
  EndSession();
  TaskCompletionSource.TrySetResult(std::move(recognized));
}

void SpeechRecognizerSystem2::OnAsrRealTimeHandler(const std::string& text, const Audio& rawAudio) {
  if (realTimeGetCallBack) realTimeGetCallBack(text, rawAudio);
}

void SpeechRecognizerSystem2::EndByMaxDuration() {
  EndSession();
  TaskCompletionSource.TrySetResult(Result{false, "", rawAudioData});
}

void SpeechRecognizerSystem2::Cancel() {
  EndSession();
  TaskCompletionSource.TrySetCanceled();
}

void SpeechRecognizerSystem2::EndSession() {
  realTimeGetCallBack = nullptr;
  cancelRegistration_.Dispose();
  if (controller) {
    controller->onAsrCallBack = nullptr;
    controller->onAsrRealTimeCallBack = nullptr;
    controller->StopCapsAudio();
    controller->Release();
  }
  if (maxDurationArmed_) {
    ravix::Tick::ClearTimeout(maxDurationIndex);
    maxDurationArmed_ = false;
  }
  maxDurationIndex = 0;
}

}  // namespace merolin::speech
