#pragma once

#include <cstdint>
#include <utility>

#include "framework/singleton.h"
#include "speech/speech_recognizer_system2.h"

namespace merolin::speech {

// The app's recognition front; the sessions themselves run in
// SpeechRecognizerSystem2. Main thread.
class SpeechRecognizerSystem final : public ravix::Singleton<SpeechRecognizerSystem> {
 public:
  using Result = SpeechRecognizerSystem2::Result;

  ravix::Task<Result> Recognizer(ravix::CancellationToken token, float vadTime, float maxDuration,
                                 std::int32_t realTimeGet) {
    return SpeechRecognizerSystem2::instance().Recognizer(std::move(token), vadTime, maxDuration,
                                                          realTimeGet);
  }
  // The receiver of the intermediate text of the next session.
  void RegisterRealTimeGet(SpeechRecognizerSystem2::Callback callBack) {
    SpeechRecognizerSystem2::instance().realTimeGetCallBack = std::move(callBack);
  }

 private:
  friend class ravix::Singleton<SpeechRecognizerSystem>;
  SpeechRecognizerSystem() = default;
};

}  // namespace merolin::speech
