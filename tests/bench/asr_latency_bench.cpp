// How soon the page hears what was said: from the capture device delivering
// the last voiced block of an utterance to the answer script being evaluated
// in the page, less the silence the recognition peer waits for before it
// calls the sentence final. The final result ends the session at once, so the
// end-of-utterance wait does not add: one frame for the last silent block to
// leave, one for the result to come back, and the upload are all that should
// stand between them.
//
// The real pieces: the page handler dispatched from a web view, the
// recognition client and its session, the shared microphone over the
// engine's WAV-file capture device paced in real time on its own thread, the
// dev recognition peer over TLS with the test CA, the dev signing service and
// object store for the upload, and the frame loop at 30 frames a second on
// the real clock. Prints figures; fails only when an utterance does not
// complete.
//
// Each utterance is a burst of a loud tone, BURST_MS (600 by default) plus up
// to 36 ms, different for each utterance, then silence.
//
// usage: merolin-asr-latency-bench [UTTERANCES [BURST_MS]]
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <numbers>
#include <string>
#include <string_view>
#include <vector>

#include "bridge/dispatcher.h"
#include "fakes/dev_recognition.h"
#include "fakes/dev_storage.h"
#include "fakes/http_server.h"
#include "fakes/tls_material.h"
#include "fakes/websocket_server.h"
#include "framework/async/delay.h"
#include "framework/async/task.h"
#include "framework/loom.h"
#include "framework/main_loop_driver.h"
#include "latency_figures.h"
#include "platform/audio/microphone.h"
#include "platform/audio/wav_capture_device.h"
#include "platform/crypto/crypto.h"
#include "platform/log/app_log.h"
#include "platform/runtime/runtime.h"
#include "platform/runtime/scene_object.h"
#include "platform/settings/settings.h"
#include "platform/webview/web_view_object.h"
#include "speech/native_talk_tts_handler.h"
#include "speech/speech_recognizer_system2.h"
#include "speech/tx_asr_controller.h"
#include "support/secret_markers.h"
#include "support/test_keys.h"
#include "update/config_text.h"

namespace {

namespace markers = merolin::testing::markers;

using namespace merolin;
using bench::Milliseconds;
using bench::Now;
using bench::Summary;

constexpr int kFrameRate = 30;
constexpr int kRate = 16000;
constexpr int kVadMs = 300;                    // the page's vadTime 0.3: the peer's own delay
constexpr int kDelayTime = 800;                // the end-of-utterance wait the page configures
constexpr int kAnswerFrames = 5 * kFrameRate;  // a bound on one utterance after its burst

// The engine's WAV-file microphone, noting on its thread when it delivered
// the last block the peer hears as voice.
class TimedCaptureDevice final : public platform::AudioCaptureDevice {
 public:
  TimedCaptureDevice(const std::filesystem::path& file, double voiceRms)
      : voiceRms_(voiceRms), inner_(file, platform::WavFileCaptureDevice::Pacing::RealTime) {}

  bool Open(int frequency, int blockFrames, platform::AudioCaptureCallback deliver,
            std::string& error) override {
    lastVoicedAt_.store(0);
    lastVoicedBlock_.store(-1);
    blocks_ = 0;
    return inner_.Open(
        frequency, blockFrames,
        [this, deliver = std::move(deliver)](std::span<const float> block) {
          if (Voiced(block)) {
            lastVoicedAt_.store(Now());
            lastVoicedBlock_.store(blocks_);
          }
          ++blocks_;
          deliver(block);
        },
        error);
  }
  void Close() override { inner_.Close(); }
  std::string Describe() const override { return inner_.Describe(); }

  // 0 until a voiced block of the open recording was delivered.
  std::int64_t LastVoicedAt() const { return lastVoicedAt_.load(); }
  // Its index from the recording's start, which is also its segment's: the
  // microphone asks for blocks of a segment. -1 until then.
  int LastVoicedBlock() const { return lastVoicedBlock_.load(); }

 private:
  // As the peer judges a 10 ms frame: its RMS on the 16-bit scale.
  bool Voiced(std::span<const float> block) const {
    double sum = 0;
    for (float sample : block) sum += sample * sample;
    return !block.empty() &&
           32767 * std::sqrt(sum / static_cast<double>(block.size())) >= voiceRms_;
  }

  const double voiceRms_;
  platform::WavFileCaptureDevice inner_;
  std::atomic<std::int64_t> lastVoicedAt_{0};
  std::atomic<int> lastVoicedBlock_{-1};
  int blocks_ = 0;  // the device's thread's, once open
};

// The page: posts what the test says, and notes when the answer to the
// request it waits for is evaluated.
class TimedWebView final : public platform::WebViewObject {
 public:
  void PagePosts(const std::string& msg) { DeliverMessage(msg); }
  // The next script starting with `prefix` is the awaited answer.
  void Await(std::string prefix) {
    prefix_ = std::move(prefix);
    answer_.clear();
    answeredAt_ = 0;
  }
  const std::string& answer() const { return answer_; }
  std::int64_t AnsweredAt() const { return answeredAt_; }

 protected:
  void EvaluateJsImpl(std::string_view script) override {
    if (answeredAt_ == 0 && script.starts_with(prefix_)) {
      answeredAt_ = Now();
      answer_ = script;
    }
  }
  void LoadUrlImpl(const std::string&) override {}

 private:
  std::string prefix_;
  std::string answer_;
  std::int64_t answeredAt_ = 0;
};

// A loud 300 Hz tone for `burstMs`, then a second of silence; the device
// hears silence after the file's end too.
void WriteUtterance(const std::filesystem::path& file, int burstMs) {
  std::vector<float> samples(static_cast<std::size_t>((burstMs + 1000) * kRate / 1000), 0.0f);
  for (std::size_t i = 0; i < static_cast<std::size_t>(burstMs * kRate / 1000); ++i) {
    samples[i] = 0.5f * static_cast<float>(std::sin(2 * std::numbers::pi * 300 * i / kRate));
  }
  const auto wav = speech::NativeTalkTtsHandler::WriteToWave(
      {speech::TxASRController::ConvertAudioClipDataToInt16ByteArray(samples)}, kRate);
  std::ofstream(file, std::ios::binary)
      .write(reinterpret_cast<const char*>(wav.data()), static_cast<std::streamsize>(wav.size()));
}

struct Figures {
  // ms from the last voiced block, less the peer's silence.
  std::vector<double> toCallback;
  // ... to the segment that ends the sentence (the peer's last silent one)
  // being raised on the main thread, and from there to the final callback.
  std::vector<double> toEndRaised;
  std::vector<double> raisedToCallback;
  std::vector<double> toAnswer;
  // ms from the final callback to the answer.
  std::vector<double> upload;
  int failures = 0;
  bool done = false;
};

ravix::Task<void> RecognizeAll(int utterances, int burstMs, const std::filesystem::path& file,
                               TimedCaptureDevice& device, TimedWebView& view, Figures& run) {
  view.PagePosts(R"({"method":"NativeSetConfig","id":1,"asr":{"appid":"merolin-dev",)"
                 R"("secretId":")" +
                 std::string(markers::kAsrSecretId) + R"(","secretKey":")" +
                 markers::kAsrSecretKey + R"(","delayTime":)" + std::to_string(kDelayTime) + "}}");
  // Added before any session's, so it sees each segment before it is sent.
  std::int64_t endRaisedAt = 0;
  platform::Microphone::Instance().AddSampleReady([&](int segment, std::span<const float>) {
    if (segment == device.LastVoicedBlock() + kVadMs / 10) endRaisedAt = Now();
  });
  for (int i = 0; i < utterances; ++i) {
    // Bursts a few ms apart end at different points of the device's blocks,
    // and their last blocks at different points of the frame.
    WriteUtterance(file, burstMs + (i * 7) % 37);
    const int id = i + 2;
    view.Await("window.NativeRecordAsrCreate" + std::to_string(id) + "(");
    view.PagePosts(R"({"method":"NativeRecordAsrCreate","id":)" + std::to_string(id) +
                   R"(,"maxDuration":10,"vadTime":0.3,"realTimeGet":0})");
    // The session has begun: note when its final callback runs.
    std::int64_t calledBackAt = 0;
    endRaisedAt = 0;
    if (auto& controller = speech::SpeechRecognizerSystem2::instance().controller;
        controller && controller->onAsrCallBack) {
      controller->onAsrCallBack = [inner = controller->onAsrCallBack, &calledBackAt](
                                      const std::string& text,
                                      const speech::TxASRController::Audio& audio) {
        calledBackAt = Now();
        inner(text, audio);
      };
    }
    const int bound = (burstMs + 36) * kFrameRate / 1000 + kAnswerFrames;
    for (int frames = 0; view.AnsweredAt() == 0 && frames < bound; ++frames) {
      co_await ravix::NextFrame{};
    }
    const auto voiced = device.LastVoicedAt(), answered = view.AnsweredAt();
    if (answered == 0) {
      std::printf("utterance %d was not answered; cancelled\n", i);
      ++run.failures;
      view.PagePosts(R"({"method":"NativeRecordAsrCancel","id":0})");
      co_await ravix::NextFrame{};
      continue;
    }
    if (view.answer().find(R"(\"code\":200)") == std::string::npos || voiced == 0 ||
        calledBackAt == 0 || endRaisedAt == 0) {
      std::printf("utterance %d did not complete: %s\n", i, view.answer().c_str());
      ++run.failures;
      continue;
    }
    const double peer = kVadMs;
    run.toCallback.push_back(Milliseconds(calledBackAt - voiced) - peer);
    run.toEndRaised.push_back(Milliseconds(endRaisedAt - voiced) - peer);
    run.raisedToCallback.push_back(Milliseconds(calledBackAt - endRaisedAt));
    run.toAnswer.push_back(Milliseconds(answered - voiced) - peer);
    run.upload.push_back(Milliseconds(answered - calledBackAt));
    // Frames between utterances, so each one starts at a different point of
    // the frame relative to the last.
    for (int frames = i % 3; frames > 0; --frames) co_await ravix::NextFrame{};
  }
  run.done = true;
  platform::Runtime::Current().Quit(0);
}

void Within(const char* what, const std::vector<double>& ms, double target) {
  auto within = std::count_if(ms.begin(), ms.end(), [&](double m) { return m <= target; });
  std::printf("  %-40s %6.1f ms: %td of %zu within it\n", what, target, within, ms.size());
}

}  // namespace

int main(int argc, char** argv) {
  const int utterances = argc > 1 ? std::stoi(argv[1]) : 20;
  const int burstMs = argc > 2 ? std::stoi(argv[2]) : 600;
  platform::AppLog::SetStderrLevel(platform::LogLevel::Warning);

  testing::FakeWebSocketServer recognition(testing::FakeWebSocketServer::Tls::Trusted);
  const testing::DevRecognitionOptions peer;
  testing::ServeRecognition(recognition, peer);
  testing::FakeHttpServer upload;
  testing::DevStorage storage(upload, {.signingKeyDer = testing::TestRsaKey().privateDer});
  platform::Settings settings;
  settings.caBundle = testing::TestCaCertificate().string();
  settings.recognitionHost = "127.0.0.1:" + std::to_string(recognition.Port());
  settings.uploadSigningHostPre = upload.BaseUrl();
  settings.uploadSigningHostOnline = upload.BaseUrl();
  settings.uploadPublicKey = platform::crypto::Base64Encode(testing::TestRsaKey().publicDer);
  settings.uploadStorageEndpoint =
      "http://{bucket}.cos.{region}.localhost:" + std::to_string(upload.Port());
  platform::Settings::Install(settings);
  update::ConfigText config;
  config.devType = "qa";
  update::GlobalSettings::config() = config;

  const auto file = std::filesystem::temp_directory_path() /
                    ("merolin-asr-latency-bench-" + std::to_string(::getpid()) + ".wav");
  auto owned = std::make_unique<TimedCaptureDevice>(file, peer.voiceRms);
  auto& device = *owned;
  platform::Microphone::Instance().SetDevice(std::move(owned));

  platform::RuntimeOptions options;
  options.targetFrameRate = kFrameRate;
  // A bound on a session that never ends: ten seconds an utterance.
  options.maxFrames = static_cast<std::uint64_t>(utterances + 1) * 10 * kFrameRate;
  platform::Runtime runtime(options);
  ravix::Loom::Install();
  runtime.CreateSceneObject("MainLoop").AddComponent<ravix::MainLoopDriver>();
  bridge::Dispatcher dispatcher;
  auto& view = runtime.CreateSceneObject("WebViewObject").AddComponent<TimedWebView>();
  view.Init({.message = [&](const std::string& msg) { dispatcher.Dispatch(&view, msg); }});
  Figures run;
  ravix::Task<void> all;
  runtime.RunNextFrame([&] { all = RecognizeAll(utterances, burstMs, file, device, view, run); });
  runtime.Run();
  platform::Microphone::Instance().StopRecording();
  platform::Microphone::Instance().SetDevice(nullptr);
  std::filesystem::remove(file);

  if (!run.done) {
    std::printf("the utterances did not end within %llu frames\n",
                static_cast<unsigned long long>(*options.maxFrames));
  }
  const double frameMs = 1000.0 / kFrameRate;
  std::printf(
      "end of an utterance: from the capture device delivering the last voiced block (steady\n"
      "clock, on its thread; a %d-%d ms burst of a 300 Hz tone, then silence) to the answer\n"
      "script evaluated in the page, less the peer's %d ms of silence (vadTime 0.3); the ending\n"
      "segment is the peer's last silent one, raised to the sample handlers on the main thread\n",
      burstMs, burstMs + 36, kVadMs);
  std::printf(
      "frame loop %d fps (%.1f ms a frame); microphone 16 kHz in 10 ms blocks, paced in real\n"
      "time; delayTime %d ms, which the final result (slice type 2) does not wait for\n",
      kFrameRate, frameMs, kDelayTime);
  if (!run.toAnswer.empty()) {
    std::printf("%zu utterances:\n", run.toAnswer.size());
    Summary("last voiced block -> answer evaluated, less the peer's", run.toAnswer);
    Summary("  last voiced block -> final callback, less the peer's", run.toCallback);
    Summary("      last voiced -> ending segment raised, less peer's", run.toEndRaised);
    Summary("      ending segment raised -> final callback", run.raisedToCallback);
    Summary("  final callback -> answer evaluated (the upload)", run.upload);
    std::printf("targets for last voiced block -> answer evaluated:\n");
    Within("one frame + delayTime", run.toAnswer, frameMs + kDelayTime);
    Within("one frame alone", run.toAnswer, frameMs);
    Within("one frame alone, to the final callback", run.toCallback, frameMs);
  }
  return run.done && run.failures == 0 ? 0 : 1;
}
