#include "speech/native_record_asr_create_handler.h"

#include <exception>
#include <stdexcept>
#include <utility>

#include "bridge/answers.h"
#include "bridge/handler.h"
#include "bridge/json_record.h"
#include "platform/log/app_log.h"
#include "platform/runtime/weak_ref.h"
#include "platform/system/crash_reporter.h"
#include "platform/text.h"
#include "platform/webview/web_view_object.h"
#include "speech/native_talk_tts_handler.h"
#include "speech/permission_helper.h"
#include "speech/speech_recognizer_system.h"
#include "update/config_text.h"

namespace merolin::speech {

std::shared_ptr<ravix::CancellationTokenSource> NativeRecordAsrCreateHandler::source;

upload::OssHelperV2::Env NativeRecordAsrCreateHandler::GetEnv() {
  using Env = upload::OssHelperV2::Env;
  const auto& config = update::GlobalSettings::config();
  const std::string devType = config ? platform::text::ToLowerAscii(config->devType) : "";
  if (devType == "dev") return Env::Dev;
  if (devType == "qa") return Env::Qa;
  if (devType == "sim") return Env::Sim;
  if (devType == "online") return Env::Online;
  throw std::runtime_error("未知的环境类型.");
}

void NativeRecordAsrCreateHandler::TokenSourceCancel() {
  if (!source) return;
  // The recognition may answer and let go of its source inside Cancel.
  auto running = std::move(source);
  source.reset();
  running->Cancel();
}

void NativeRecordAsrCreateHandler::HandleAsync(platform::WebViewObject* object,
                                               const std::string& msg) {
  auto request = bridge::ParseRecord<NativeRecordAsrCreateMethod>(msg);
  if (source) {
    Answer(object, bridge::answers::Record(request.method, request.id,
                                           NativeRecordAsrResponse{204, "", ""}));
    platform::AppLog::Error("还在录音状态，不能再次进行录音.");
    return;
  }
  auto mine = std::make_shared<ravix::CancellationTokenSource>();
  source = mine;
  Recognize(object, std::move(request), std::move(mine)).Detach("NativeRecordAsrCreate");
}

ravix::Task<void> NativeRecordAsrCreateHandler::Recognize(
    platform::WebViewObject* object, NativeRecordAsrCreateMethod request,
    std::shared_ptr<ravix::CancellationTokenSource> mine) {
  // The page may go away during the recognition; it is looked up again each
  // time.
  const platform::WeakRef<platform::WebViewObject> page(object);
  const auto token = mine->Token();
  NativeRecordAsrResponse response;
  try {
    auto permission = PermissionHelper::RequestMicrophontPermission();
    if (!co_await permission) {
      response.code = 205;
    } else {
      auto& front = SpeechRecognizerSystem::instance();
      if (request.realTimeGet == 1) {
        front.RegisterRealTimeGet([page, id = request.id](const std::string& text,
                                                          const TxASRController::Audio&) {
          if (auto* view = page.Get()) {
            view->EvaluateJS(
                bridge::events::NativeRecordAsrContent(NativeRecordAsrContentResponse{id, text}));
          }
        });
      }
      auto recognizing =
          front.Recognizer(token, request.vadTime, request.maxDuration, request.realTimeGet);
      auto recognized = co_await recognizing;
      auto& [success, text, audio] = recognized;
      if (!success) {
        response.code = 202;
      } else {
        auto wav = NativeTalkTtsHandler::WriteToWave(audio, 16000);
        auto content =
            upload::OssHelperV2::CreateContent(GetEnv(), upload::OssHelperV2::ServerType::CN);
        auto put =
            upload::OssHelperV2::PutObject(content, std::string(wav.begin(), wav.end()), ".wav");
        auto url = co_await put;
        response = {200, std::move(url), std::move(text)};
      }
    }
  } catch (...) {
    platform::AppLog::Exception(std::current_exception());
    platform::CrashReporter::Instance().CaptureException(std::current_exception());
  }
  if (token.IsCancellationRequested()) response.code = 204;
  if (source == mine) source.reset();
  Answer(page.Get(), bridge::answers::Record(request.method, request.id, response));
}

void NativeRecordAsrCancelHandler::HandleAsync(platform::WebViewObject*, const std::string& msg) {
  bridge::ParseRecord<NativeRecordAsrCancelMethod>(msg);
  NativeRecordAsrCreateHandler::TokenSourceCancel();
}

MEROLIN_BRIDGE_HANDLER(NativeRecordAsrCreateHandler, "NativeRecordAsrCreate");
MEROLIN_BRIDGE_HANDLER(NativeRecordAsrCancelHandler, "NativeRecordAsrCancel");

}  // namespace merolin::speech
