#include "speech/native_set_config_handler.h"

#include "bridge/handler.h"
#include "bridge/json_record.h"
#include "speech/speech_synthesizer_system.h"

namespace merolin::speech {

void NativeSetConfigHandler::HandleAsync(platform::WebViewObject*, const std::string& msg) {
  auto request = bridge::ParseRecord<NativeSetConfigMethod>(msg);
  // The recognition half is read here and taken by the recognition sessions.
  if (request.tts) {
    auto& front = SpeechSynthesizerSystem::instance();
    front.appid = request.tts->appid;
    front.Authorization = request.tts->Authorization;
  }
}

MEROLIN_BRIDGE_HANDLER(NativeSetConfigHandler, "NativeSetConfig");

}  // namespace merolin::speech
