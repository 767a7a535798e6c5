// The lip sync's cost for a second of speech: the tap filled as the mixer
// would fill it, and read and analysed once per frame at 30 frames a second,
// as the LipSync component does. Time per iteration is CPU time per second of
// audio, so 20 ms would be 2 % of one core.

#include <benchmark/benchmark.h>

#include <cmath>
#include <numbers>
#include <vector>

#include "platform/audio/audio_tap.h"
#include "platform/audio/lip_sync_profile.h"
#include "platform/audio/mfcc.h"

namespace {

using namespace merolin::platform;

// A steady voiced sound: a 220 Hz buzz with an "a"-like formant shape.
std::vector<float> Vowel(int rate) {
  std::vector<float> samples(static_cast<std::size_t>(rate));
  for (std::size_t i = 0; i < samples.size(); ++i) {
    double t = static_cast<double>(i) / rate;
    double sum = 0;
    for (int h = 1; h * 220 < 5000; ++h) {
      double f = h * 220.0;
      double gain =
          1 / (1 + std::pow((f - 800) / 200, 2)) + 0.5 / (1 + std::pow((f - 1200) / 200, 2));
      sum += gain * std::sin(2 * std::numbers::pi * f * t);
    }
    samples[i] = static_cast<float>(0.05 * sum);
  }
  return samples;
}

void BM_LipSyncOneSecond(benchmark::State& state) {
  const int rate = static_cast<int>(state.range(0));
  constexpr int kFramesPerSecond = 30;
  const auto profile = LipSyncProfile::Load(MEROLIN_ASSETS_SOURCE_DIR "/lipsync/female.json");
  const auto audio = Vowel(rate);
  AudioTap tap;
  Mfcc mfcc(rate);
  std::vector<float> incoming(8192);
  std::vector<float> ratios(profile.phonemes().size());
  Mfcc::Coefficients coefficients{};
  const std::size_t perFrame = audio.size() / kFramesPerSecond;
  const auto length = static_cast<std::size_t>(mfcc.frameLength());
  for (auto _ : state) {
    for (int frame = 0; frame < kFramesPerSecond; ++frame) {
      for (std::size_t i = 0; i < perFrame; ++i) tap.Write(audio[frame * perFrame + i]);
      tap.Publish(rate);
      const auto count = tap.Read(incoming);
      // The newest frame's worth, as the component keeps it.
      const auto from = count >= length ? count - length : 0;
      benchmark::DoNotOptimize(
          mfcc.Analyze(std::span<const float>(incoming).subspan(from, length), coefficients));
      profile.Match(coefficients, ratios);
      benchmark::DoNotOptimize(ratios.data());
    }
  }
}
BENCHMARK(BM_LipSyncOneSecond)->Arg(24000)->Arg(48000)->Unit(benchmark::kMicrosecond);

}  // namespace
