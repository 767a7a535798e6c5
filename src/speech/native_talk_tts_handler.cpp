#include "speech/native_talk_tts_handler.h"

#include <exception>
#include <utility>

#include "bridge/answers.h"
#include "bridge/handler.h"
#include "bridge/handlers/audio_handlers.h"
#include "bridge/json_record.h"
#include "platform/log/app_log.h"
#include "platform/runtime/weak_ref.h"
#include "platform/system/crash_reporter.h"
#include "platform/webview/web_view_object.h"
#include "speech/native_record_asr_create_handler.h"
#include "speech/speech_synthesizer_system.h"
#include "speech/volc_engine_tts.h"
#include "upload/oss_helper_v2.h"

namespace merolin::speech {
namespace {

using platform::AppLog;

void Report(std::exception_ptr error) {
  AppLog::Error(platform::DescribeException(error));
  platform::CrashReporter::Instance().CaptureException(error);
}

void Append(NativeTalkTtsHandler::Bytes& stream, std::string_view text) {
  stream.insert(stream.end(), text.begin(), text.end());
}

template <class T>
void AppendLittleEndian(NativeTalkTtsHandler::Bytes& stream, T value) {
  auto bits = static_cast<std::uint32_t>(value);
  for (std::size_t i = 0; i < sizeof(T); ++i) {
    stream.push_back(static_cast<std::uint8_t>(bits >> (8 * i)));
  }
}

}  // namespace

std::shared_ptr<ravix::CancellationTokenSource> NativeTalkTtsHandler::source;

std::int32_t NativeTalkTtsHandler::WriteFileHeader(Bytes& stream, std::int32_t fileSize) {
  Append(stream, "RIFF");
  AppendLittleEndian<std::int32_t>(stream, fileSize - 8);
  Append(stream, "WAVE");
  return 12;
}

std::int32_t NativeTalkTtsHandler::WriteFileFormat(Bytes& stream, std::int32_t channels,
                                                   std::int32_t sampleRate,
                                                   std::uint16_t bitDepth) {
  const std::int32_t bytesPerSample = BytesPerSample(bitDepth);
  Append(stream, "fmt ");
  AppendLittleEndian<std::int32_t>(stream, 16);
  AppendLittleEndian<std::uint16_t>(stream, 1);  // PCM
  AppendLittleEndian<std::uint16_t>(stream, static_cast<std::uint16_t>(channels));
  AppendLittleEndian<std::int32_t>(stream, sampleRate);
  AppendLittleEndian<std::int32_t>(stream, channels * bytesPerSample * sampleRate);
  AppendLittleEndian<std::uint16_t>(stream, static_cast<std::uint16_t>(channels * bytesPerSample));
  AppendLittleEndian<std::uint16_t>(stream, bitDepth);
  return 24;
}

std::int32_t NativeTalkTtsHandler::WriteBytesToMemoryStream(Bytes& stream, const Bytes& bytes,
                                                            const char*) {
  stream.insert(stream.end(), bytes.begin(), bytes.end());
  return static_cast<std::int32_t>(bytes.size());
}

NativeTalkTtsHandler::Bytes NativeTalkTtsHandler::WriteToWave(const std::vector<Bytes>& list,
                                                              std::int32_t frequency) {
  std::int32_t data = 0;
  for (const auto& chunk : list) data += static_cast<std::int32_t>(chunk.size());
  Bytes stream;
  stream.reserve(static_cast<std::size_t>(data) + 44);
  WriteFileHeader(stream, data + 44);
  WriteFileFormat(stream, 1, frequency, 16);
  Append(stream, "data");
  AppendLittleEndian<std::int32_t>(stream, data);
  for (const auto& chunk : list) WriteBytesToMemoryStream(stream, chunk, "pcm");
  return stream;
}

void NativeTalkTtsHandler::HandleAsync(platform::WebViewObject* object, const std::string& msg) {
  Talk(object, msg).Detach("NativeTalkTts");
}

ravix::Task<void> NativeTalkTtsHandler::Talk(platform::WebViewObject* object, std::string msg) {
  // The page may go away during the speech; it is looked up again each time.
  const platform::WeakRef<platform::WebViewObject> page(object);
  bridge::NativePlayAudioHandler::cache.clear();
  NativeTalkTtsMethod request;
  std::int32_t code = 0;
  std::string url;
  std::shared_ptr<ravix::CancellationTokenSource> mine;
  try {
    request = bridge::ParseRecord<NativeTalkTtsMethod>(msg);
    if (source) {
      code = 203;
    } else {
      mine = std::make_shared<ravix::CancellationTokenSource>();
      source = mine;
      const auto token = mine->Token();
      ravix::TaskCompletionSource<std::string> uploaded;
      // A connection that fails before the last chunk never starts an
      // upload: then there is nothing to wait for.
      auto uploading = std::make_shared<bool>(false);
      auto& front = SpeechSynthesizerSystem::instance();
      if (request.isOpenMouthType) {
        front.SetLipSyncCallBack([page](const std::string& m) {
          if (auto* view = page.Get())
            view->EvaluateJS("if(window.NativeMouthType)window.NativeMouthType(" + m + ")");
        });
      } else {
        front.SetLipSyncCallBack(nullptr);
      }
      try {
        auto speak = front.SpeakTextAsync(
            request.text, request.isOpenMouthType, request.voiceType, request.speedRatio,
            request.pitchRatio, token,
            [uploaded, uploading](const VolcEngineTTS::Chunks& list,
                                  ravix::CancellationToken listToken) {
              *uploading = true;
              CompleteAudio(list, std::move(listToken), uploaded).Detach("CompleteAudio");
            });
        co_await speak;
      } catch (...) {
        Report(std::current_exception());
      }
      if (auto* view = page.Get()) view->EvaluateJS(bridge::events::NativeMouthTypeReset());
      front.SetLipSyncCallBack(nullptr);
      if (!token.IsCancellationRequested()) {
        if (*uploading) {
          auto done = uploaded.GetTask();
          url = co_await done;
        }
        if (source == mine) source.reset();
        code = url.empty() ? 201 : 200;
      }
    }
  } catch (...) {
    Report(std::current_exception());
  }
  if (mine) {
    if (mine->IsCancellationRequested()) code = 204;
    if (source == mine) source.reset();
  }
  Answer(page.Get(), bridge::answers::Record(request.method, request.id,
                                             NativeTalkResponse{code, code == 200 ? url : ""}));
}

ravix::Task<void> NativeTalkTtsHandler::CompleteAudio(
    std::vector<Bytes> list, ravix::CancellationToken token,
    ravix::TaskCompletionSource<std::string> done) {
  if (token.IsCancellationRequested()) {
    done.TrySetResult("");
    co_return;
  }
  std::string url;
  try {
    auto wav = WriteToWave(list, VolcEngineTTS::sampleRate);
    auto content = upload::OssHelperV2::CreateContent(NativeRecordAsrCreateHandler::GetEnv(),
                                                      upload::OssHelperV2::ServerType::CN);
    auto put = upload::OssHelperV2::PutObject(content, std::string(wav.begin(), wav.end()), ".wav");
    url = co_await put;
  } catch (...) {
    platform::CrashReporter::Instance().CaptureException(std::current_exception());
  }
  done.TrySetResult(url.empty() || token.IsCancellationRequested() ? "" : url);
}

void NativeTalkTtsCancelHandler::HandleAsync(platform::WebViewObject*, const std::string& msg) {
  bridge::ParseRecord<NativeTalkTtsCancelMethod>(msg);
  if (!NativeTalkTtsHandler::source) return;
  auto running = std::move(NativeTalkTtsHandler::source);
  NativeTalkTtsHandler::source.reset();
  running->Cancel();
}

MEROLIN_BRIDGE_HANDLER(NativeTalkTtsHandler, "NativeTalkTts");
MEROLIN_BRIDGE_HANDLER(NativeTalkTtsCancelHandler, "NativeTalkTtsCancel");

}  // namespace merolin::speech
