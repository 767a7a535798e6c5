// The audio engine's costs: mixing a second of audio with 1 and with 8
// playing sources (CPU time over audio time), and the latency from Play to
// the first sample handed to the device on the engine's own clock.

#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <memory>
#include <numbers>
#include <random>
#include <thread>
#include <vector>

#include "platform/audio/audio_output.h"
#include "platform/audio/audio_source.h"
#include "platform/audio/null_output_device.h"

namespace {

using namespace merolin::platform;

std::shared_ptr<AudioClip> Tone(int rate, double seconds) {
  std::vector<float> samples(static_cast<std::size_t>(rate * seconds));
  for (std::size_t i = 0; i < samples.size(); ++i) {
    samples[i] = 0.1f * static_cast<float>(std::sin(2 * std::numbers::pi * 440 * i / rate));
  }
  return AudioClip::Create("tone", std::move(samples), 1, rate);
}

// Renders a second of 48 kHz stereo in 1,024-frame buffers, as the device
// would pull it, with `sources` voices at the rates the app plays.
void BM_MixOneSecond(benchmark::State& state) {
  const int sources = static_cast<int>(state.range(0));
  Mixer mixer;
  mixer.SetFormat(48000, 2);
  const int rates[] = {24000, 16000, 44100, 22050, 48000};
  std::vector<int> voices;
  for (int i = 0; i < sources; ++i) voices.push_back(mixer.Start(Tone(rates[i % 5], 600), 0.5f));
  std::vector<float> buffer(1024 * 2);
  for (auto _ : state) {
    for (int frames = 0; frames < 48000; frames += 1024) mixer.Render(buffer);
    benchmark::DoNotOptimize(buffer.data());
  }
  // CPU seconds per second of audio.
  state.counters["cpu_per_audio_s"] =
      benchmark::Counter(static_cast<double>(state.iterations()),
                         benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
  for (int voice : voices) mixer.Stop(voice);
}
BENCHMARK(BM_MixOneSecond)->Arg(1)->Arg(8)->Unit(benchmark::kMicrosecond);

// Notes when the first rendered block holding the clip's sound reaches the
// device, and where in the block it starts.
class LatencyProbe final : public NullOutputDevice {
 public:
  using Clock = std::chrono::steady_clock;
  std::atomic<bool> armed{false};
  std::atomic<bool> heard{false};
  Clock::time_point at{};
  long offsetFrames = 0;

 protected:
  void Consume(std::span<const float> samples) override {
    if (!armed.load() || heard.load()) return;
    auto first = std::find_if(samples.begin(), samples.end(), [](float s) { return s != 0; });
    if (first == samples.end()) return;
    at = Clock::now();
    offsetFrames = static_cast<long>((first - samples.begin()) / 2);
    heard = true;
  }
};

// Wall time from Play returning to the block with the clip's first sample
// being handed over, plus that sample's place in the block.
void BM_PlayToFirstSample(benchmark::State& state) {
  auto probe = std::make_unique<LatencyProbe>();
  auto* device = probe.get();
  std::vector<std::unique_ptr<AudioOutputDevice>> devices;
  devices.push_back(std::move(probe));
  auto& output = AudioOutput::Instance();
  output.UseDevices(std::move(devices));
  output.Open({48000, 2, 1024});
  auto clip = AudioClip::Create("dc", std::vector<float>(4800, 0.5f), 1, 48000);
  std::vector<double> frames;
  std::minstd_rand random(7);
  for (auto _ : state) {
    // Play lands anywhere in the device's period, as a frame's would.
    state.PauseTiming();
    std::this_thread::sleep_for(std::chrono::microseconds(random() % 21333));
    state.ResumeTiming();
    AudioSource source;
    source.SetClip(clip);
    device->heard = false;
    device->armed = true;
    source.Play();
    auto played = LatencyProbe::Clock::now();
    while (!device->heard.load()) std::this_thread::sleep_for(std::chrono::microseconds(100));
    device->armed = false;
    std::chrono::duration<double> waited = device->at - played;
    frames.push_back(waited.count() * 48000 + static_cast<double>(device->offsetFrames));
  }
  std::sort(frames.begin(), frames.end());
  auto rank = [&](double q) { return frames[static_cast<std::size_t>(q * (frames.size() - 1))]; };
  state.counters["p50_frames"] = rank(0.5);
  state.counters["max_frames"] = frames.back();
  state.counters["p50_ms"] = rank(0.5) / 48.0;
  state.counters["max_ms"] = frames.back() / 48.0;
  state.counters["buffer_frames"] = 1024;
  output.UseDevices({});
}
BENCHMARK(BM_PlayToFirstSample)->Iterations(50)->UseRealTime()->Unit(benchmark::kMillisecond);

}  // namespace
