#include "speech/native_set_config_handler.h"

#include "bridge/handler.h"
#include "bridge/json_record.h"
#include "speech/speech_recognizer_system2.h"
#include "speech/speech_synthesizer_system.h"

namespace merolin::speech {

void NativeSetConfigHandler::HandleAsync(platform::WebViewObject*, const std::string& msg) {
  auto request = bridge::ParseRecord<NativeSetConfigMethod>(msg);
  if (request.asr) {
    auto& recognizer = SpeechRecognizerSystem2::instance();
    recognizer.appid = request.asr->appid;
    recognizer.secretId = request.asr->secretId;
    recognizer.secretKey = request.asr->secretKey;
    recognizer.delayTime = request.asr->delayTime;
  }
  if (request.tts) {
    auto& front = SpeechSynthesizerSystem::instance();
    front.appid = request.tts->appid;
    front.Authorization = request.tts->Authorization;
  }
}

MEROLIN_BRIDGE_HANDLER(NativeSetConfigHandler, "NativeSetConfig");

}  // namespace merolin::speech
