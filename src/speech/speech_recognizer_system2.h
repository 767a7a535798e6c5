#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <tuple>

#include "framework/async/cancellation.h"
#include "framework/async/task.h"
#include "speech/tx_asr_controller.h"

namespace merolin::speech {

// Runs one recognition session at a time on a fresh recognition client, with
// the credentials the page configured. A session ends in one of three ways:
// the client's final result, the maximum duration, or its token's
// cancellation; each stops the capture, closes the connection and clears the
// timer before the session's result is known. Main thread.
class SpeechRecognizerSystem2 {
 public:
  using Audio = TxASRController::Audio;
  using Callback = TxASRController::Callback;
  // (something was recognized, the text, the recorded audio)
  using Result = std::tuple<bool, std::string, Audio>;

  // Made on first use, kept for the process.
  static SpeechRecognizerSystem2& instance();

  // Fails with an operation-cancelled error when `token` is cancelled first.
  // `vadTime` and `maxDuration` are in seconds.
  ravix::Task<Result> Recognizer(ravix::CancellationToken token, float vadTime, float maxDuration,
                                 std::int32_t realTimeGet);

  void OnAsrCallBack(const std::string& obj, const Audio& rawAudioData);
  void OnAsrRealTimeHandler(const std::string& text, const Audio& rawAudio);

  std::shared_ptr<TxASRController> controller;
  std::string appid;
  std::string secretId;
  std::string secretKey;  // never logged
  ravix::TaskCompletionSource<Result> TaskCompletionSource;
  Audio rawAudioData;
  std::int32_t maxDurationIndex = 0;
  std::int32_t delayTime = 0;
  Callback realTimeGetCallBack;

 private:
  SpeechRecognizerSystem2() = default;

  void EndByMaxDuration();
  void Cancel();
  // What every way of ending shares: nothing of the session reaches anyone
  // afterwards.
  void EndSession();

  ravix::CancellationTokenRegistration cancelRegistration_;
  // Timer ids start at 0, so maxDurationIndex alone cannot say whether a
  // timer is armed: the process's first timer would never be cleared.
  bool maxDurationArmed_ = false;
};

}  // namespace merolin::speech
