// How soon a streamed utterance is heard: from the second audio chunk
// arriving to the first sample of the speech reaching the output device.
// Playback starts on the second chunk, so the frame loop (up to one frame)
// and the device (up to one buffer) are all that should stand between them.
//
// The real pieces: the loopback WebSocket peer over TLS with the test CA, the
// WebSocket client, the synthesis session, the frame loop at 30 frames a
// second on the real clock, and the engine's null device pulling the mixer on
// its own clock thread in fixed buffers, as a sound card does. Prints figures;
// fails only when an utterance does not complete.
//
// The second chunk follows the first by GAP_MS (15 by default) plus up to
// 36 ms, different for each utterance.
//
// usage: merolin-tts-latency-bench [UTTERANCES [GAP_MS]]
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "fakes/synthesis_frames.h"
#include "fakes/tls_material.h"
#include "fakes/websocket_server.h"
#include "framework/async/delay.h"
#include "framework/async/task.h"
#include "framework/loom.h"
#include "framework/main_loop_driver.h"
#include "latency_figures.h"
#include "platform/audio/audio_output.h"
#include "platform/audio/null_output_device.h"
#include "platform/log/app_log.h"
#include "platform/runtime/component.h"
#include "platform/runtime/runtime.h"
#include "platform/runtime/scene_object.h"
#include "platform/settings/settings.h"
#include "speech/volc_engine_tts.h"
#include "support/secret_markers.h"

namespace {

namespace markers = merolin::testing::markers;

using namespace merolin;
using bench::Milliseconds;
using bench::Now;
using bench::Summary;
using testing::WsStep;

constexpr int kFrameRate = 30;
constexpr int kChunkFrames = 2400;  // 100 ms of speech, as the service sends them

// The null device's clock, noting when a buffer it pulled first held a sample
// of the speech.
class TimedOutputDevice final : public platform::NullOutputDevice {
 public:
  // The next non-zero sample is the utterance's first.
  void Arm() {
    heardAt_.store(0);
    armed_.store(true);
  }
  // 0 until the armed utterance was heard.
  std::int64_t HeardAt() const { return heardAt_.load(); }

 private:
  void Consume(std::span<const float> samples) override {
    if (!armed_.load()) return;
    if (std::any_of(samples.begin(), samples.end(), [](float s) { return s != 0; })) {
      heardAt_.store(Now());
      armed_.store(false);
    }
  }

  std::atomic<bool> armed_{false};
  std::atomic<std::int64_t> heardAt_{0};
};

// Updated after the frame loop's driver, so in the frame whose update handed
// the session its chunks: notes when the session started playing.
class PlaybackWatch final : public platform::Component {
 public:
  void Watch(std::shared_ptr<speech::VolcEngineTTS> tts) {
    tts_ = std::move(tts);
    startedAt_ = 0;
  }
  std::int64_t StartedAt() const { return startedAt_; }

 protected:
  void Update() override {
    if (tts_ && startedAt_ == 0 && tts_->HasClip()) startedAt_ = Now();
  }

 private:
  std::shared_ptr<speech::VolcEngineTTS> tts_;
  std::int64_t startedAt_ = 0;
};

std::string Tone(int frames) {
  // A constant level: the very first sample is already sound.
  std::string pcm;
  for (int i = 0; i < frames; ++i) pcm += std::string("\xB8\x0B", 2);  // 3000
  return pcm;
}

// The peer answers the request at once, then paces its chunks. The wait before
// the second chunk differs from utterance to utterance by more than a frame,
// so its arrival falls at every point of the frame.
std::vector<WsStep> Utterance(int index, int gapMs,
                              std::shared_ptr<std::atomic<std::int64_t>> secondSentAt) {
  const std::string chunk = Tone(kChunkFrames);
  const auto gap = std::chrono::milliseconds(gapMs + (index * 7) % 37);
  return {WsStep::Receive(), WsStep::Binary(merolin::testing::AckFrame()),
          WsStep::Binary(testing::AudioFrame(1, chunk)), WsStep::Pause(gap),
          WsStep::Binary(testing::AudioFrame(2, chunk)),
          // Right after the second chunk's write has completed.
          WsStep::Call([secondSentAt] { secondSentAt->store(Now()); }),
          WsStep::Pause(std::chrono::milliseconds(40)),
          WsStep::Binary(testing::AudioFrame(3, chunk)),
          WsStep::Binary(testing::AudioFrame(-4, chunk))};
}

struct Figures {
  // ms: the whole span, and its two parts.
  std::vector<double> latencies;
  std::vector<double> toFrame;
  std::vector<double> toDevice;
  int failures = 0;
  bool done = false;
};

ravix::Task<void> SpeakAll(int utterances, int gapMs, testing::FakeWebSocketServer& server,
                           TimedOutputDevice& device, PlaybackWatch& watch, Figures& run) {
  for (int i = 0; i < utterances; ++i) {
    // Each utterance takes about as many frames as the last: without a varying
    // pause the frames would meet the device's buffers at the same point
    // every time. 16 frames are 25 buffers, one whole cycle of the two clocks.
    for (int frames = (i * 5) % 16; frames > 0; --frames) co_await ravix::NextFrame{};
    // Shared with the peer's thread, which may outlive a failed utterance.
    auto secondSentAt = std::make_shared<std::atomic<std::int64_t>>(0);
    server.Script(Utterance(i, gapMs, secondSentAt));
    device.Arm();
    auto tts = std::make_shared<speech::VolcEngineTTS>();
    tts->appid = "bench";
    tts->Authorization = markers::kTtsToken;
    watch.Watch(tts);
    auto speaking = tts->Speak("bench", nullptr, "BV001", 1.0f, 1.0f, {}, nullptr);
    try {
      co_await speaking;
    } catch (const std::exception& error) {
      std::printf("utterance %d failed: %s\n", i, error.what());
      ++run.failures;
      continue;
    }
    const auto sent = secondSentAt->load(), started = watch.StartedAt(), heard = device.HeardAt();
    if (sent == 0 || started == 0 || heard == 0) {
      std::printf("utterance %d was not heard\n", i);
      ++run.failures;
      continue;
    }
    run.latencies.push_back(Milliseconds(heard - sent));
    run.toFrame.push_back(Milliseconds(started - sent));
    run.toDevice.push_back(Milliseconds(heard - started));
  }
  run.done = true;
  platform::Runtime::Current().Quit(0);
}

}  // namespace

int main(int argc, char** argv) {
  const int utterances = argc > 1 ? std::stoi(argv[1]) : 30;
  const int gapMs = argc > 2 ? std::stoi(argv[2]) : 15;
  platform::AppLog::SetStderrLevel(platform::LogLevel::Warning);

  testing::FakeWebSocketServer server(testing::FakeWebSocketServer::Tls::Trusted);
  platform::Settings settings;
  settings.caBundle = testing::TestCaCertificate().string();
  settings.synthesisHost = "127.0.0.1:" + std::to_string(server.Port());
  settings.synthesisUid = "123456789012345";
  platform::Settings::Install(settings);

  auto owned = std::make_unique<TimedOutputDevice>();
  auto& device = *owned;
  std::vector<std::unique_ptr<platform::AudioOutputDevice>> devices;
  devices.push_back(std::move(owned));
  auto& output = platform::AudioOutput::Instance();
  output.UseDevices(std::move(devices));
  // What the player asks of a sound card.
  const platform::AudioConfiguration configuration;
  if (!output.Open(configuration)) return 1;
  const double bufferMs = 1000.0 * configuration.dspBufferSize / configuration.sampleRate;
  const double frameMs = 1000.0 / kFrameRate;

  platform::RuntimeOptions options;
  options.targetFrameRate = kFrameRate;
  // A bound on a session that never ends: ten seconds an utterance.
  options.maxFrames = static_cast<std::uint64_t>(utterances + 1) * 10 * kFrameRate;
  platform::Runtime runtime(options);
  ravix::Loom::Install();
  runtime.CreateSceneObject("MainLoop").AddComponent<ravix::MainLoopDriver>();
  auto& watch = runtime.CreateSceneObject("PlaybackWatch").AddComponent<PlaybackWatch>();
  Figures run;
  ravix::Task<void> all;
  runtime.RunNextFrame([&] { all = SpeakAll(utterances, gapMs, server, device, watch, run); });
  runtime.Run();
  output.Close();

  if (!run.done) {
    std::printf("the utterances did not end within %llu frames\n",
                static_cast<unsigned long long>(*options.maxFrames));
  }
  std::printf(
      "start of speech: from the peer having written the second audio chunk (steady clock, right\n"
      "after its write completed; %d-%d ms after the first) to the first device pull holding a\n"
      "sample of the utterance\n",
      gapMs, gapMs + 36);
  std::printf(
      "frame loop %d fps (%.1f ms a frame); null device at %d Hz, %d-frame buffer (%.1f ms)\n",
      kFrameRate, frameMs, configuration.sampleRate, configuration.dspBufferSize, bufferMs);
  if (!run.latencies.empty()) {
    const double target = frameMs + bufferMs;
    auto within = std::count_if(run.latencies.begin(), run.latencies.end(),
                                [&](double ms) { return ms <= target; });
    std::printf("%zu utterances:\n", run.latencies.size());
    Summary("second chunk written -> first sample pulled by the device", run.latencies);
    Summary("  second chunk written -> the frame that starts playback", run.toFrame);
    Summary("  that frame -> first sample pulled by the device", run.toDevice);
    std::printf("target: one frame + one device buffer = %.1f ms; %td of %zu within it\n", target,
                within, run.latencies.size());
  }
  return run.done && run.failures == 0 ? 0 : 1;
}
