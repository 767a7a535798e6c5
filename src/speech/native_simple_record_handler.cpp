#include "speech/native_simple_record_handler.h"

#include <exception>
#include <utility>

#include "bridge/answers.h"
#include "bridge/handler.h"
#include "bridge/json_record.h"
#include "platform/audio/microphone.h"
#include "platform/log/app_log.h"
#include "platform/runtime/weak_ref.h"
#include "platform/webview/web_view_object.h"
#include "speech/native_record_asr_create_handler.h"
#include "speech/native_talk_tts_handler.h"
#include "speech/permission_helper.h"
#include "speech/tx_asr_controller.h"
#include "upload/oss_helper_v2.h"

namespace merolin::speech {
namespace {

using platform::AppLog;
using platform::Microphone;

constexpr int kFrequency = 16000;
constexpr int kSegmentMS = 10;

}  // namespace

std::optional<std::vector<NativeSimpleRecordStartHandler::Bytes>>
    NativeSimpleRecordStartHandler::rawAudioBytes;
int NativeSimpleRecordStartHandler::sampleToken_ = 0;

void NativeSimpleRecordStartHandler::HandleAsync(platform::WebViewObject* object,
                                                 const std::string& msg) {
  Start(object, msg).Detach("NativeSimpleRecordStart");
}

ravix::Task<void> NativeSimpleRecordStartHandler::Start(platform::WebViewObject* object,
                                                        std::string msg) {
  const platform::WeakRef<platform::WebViewObject> page(object);
  const auto request = bridge::ParseRecord<NativeSimpleRecordStartMethod>(msg);
  auto permission = PermissionHelper::RequestMicrophontPermission();
  const bool granted = co_await permission;
  NativeSimpleRecordStartResponse response;
  auto& microphone = Microphone::Instance();
  if (!granted) {
    response.code = 205;
  } else if (microphone.IsRecording() || rawAudioBytes) {
    AppLog::Error("IsRecording:" + std::string(microphone.IsRecording() ? "True" : "False") +
                  " rawAudioBytes:" +
                  (rawAudioBytes ? std::to_string(rawAudioBytes->size()) + " segments" : "null"));
    response.code = 204;
  } else if (microphone.StartRecording(kFrequency, kSegmentMS)) {
    rawAudioBytes.emplace();
    sampleToken_ = microphone.AddSampleReady(&OnSampleReady);
    response.code = 200;
  } else {
    response.code = 206;
  }
  Answer(page.Get(), bridge::answers::Record(request.method, request.id, response));
}

void NativeSimpleRecordStartHandler::OnSampleReady(int, std::span<const float> samples) {
  // A stop drops the list before the microphone's last segment can arrive.
  if (!rawAudioBytes) return;
  rawAudioBytes->push_back(TxASRController::ConvertAudioClipDataToInt16ByteArray(samples));
}

void NativeSimpleRecordStartHandler::RemoveSampleReady() {
  try {
    if (sampleToken_ != 0) Microphone::Instance().RemoveSampleReady(sampleToken_);
  } catch (...) {
    AppLog::Exception(std::current_exception());
  }
  sampleToken_ = 0;
}

void NativeSimpleRecordStopHandler::HandleAsync(platform::WebViewObject* object,
                                                const std::string& msg) {
  Stop(object, msg).Detach("NativeSimpleRecordStop");
}

ravix::Task<std::string> NativeSimpleRecordStopHandler::UploadToOss(std::string stream) {
  auto content = upload::OssHelperV2::CreateContent(NativeRecordAsrCreateHandler::GetEnv(),
                                                    upload::OssHelperV2::ServerType::CN);
  auto put = upload::OssHelperV2::PutObject(content, std::move(stream), ".wav");
  auto url = co_await put;
  co_return url;
}

ravix::Task<void> NativeSimpleRecordStopHandler::Stop(platform::WebViewObject* object,
                                                      std::string msg) {
  const platform::WeakRef<platform::WebViewObject> page(object);
  const auto request = bridge::ParseRecord<NativeSimpleRecordStopMethod>(msg);
  NativeSimpleRecordStopResponse response;
  auto& microphone = Microphone::Instance();
  auto& recorded = NativeSimpleRecordStartHandler::rawAudioBytes;
  if (!microphone.IsRecording()) {
    response.code = 203;
  } else {
    NativeSimpleRecordStartHandler::RemoveSampleReady();
    microphone.StopRecording();
    if (request.isCancel) {
      recorded.reset();
      response.code = 204;
    }
    bool failed = false;
    if (recorded) {
      try {
        if (recorded->empty()) AppLog::Error("error happend audio length is zero.");
        auto wav = NativeTalkTtsHandler::WriteToWave(*recorded, kFrequency);
        // Cleared before the upload, so the next recording may start during it.
        recorded.reset();
        auto uploading = UploadToOss(std::string(wav.begin(), wav.end()));
        response.url = co_await uploading;
      } catch (...) {
        AppLog::Error(platform::DescribeException(std::current_exception()));
        failed = true;
      }
    }
    if (!failed && !response.url.empty()) response.code = 200;
  }
  Answer(page.Get(), bridge::answers::Record(request.method, request.id, response));
}

MEROLIN_BRIDGE_HANDLER(NativeSimpleRecordStartHandler, "NativeSimpleRecordStart");
MEROLIN_BRIDGE_HANDLER(NativeSimpleRecordStopHandler, "NativeSimpleRecordStop");

}  // namespace merolin::speech
