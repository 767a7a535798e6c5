// What one share costs the main thread: the downloaded QR code decoded, sent
// through JPEG and back, drawn onto the built-in 1080x1920 picture (itself
// decoded from the built-in files), and the result encoded as the JPEG file
// the share sheet gets. Each step alone too, to see where the time goes.

#include <benchmark/benchmark.h>

#include <memory>
#include <string>
#include <vector>

#include "platform/image/texture.h"
#include "platform/paths.h"
#include "platform/share/abstract_native.h"
#include "share/native_share_handler.h"

namespace {

using merolin::platform::AbstractNative;
using merolin::platform::Texture;
using merolin::share::NativeShareHandler;

// A QR code as a server sends one: 330 x 330, modules of 10 pixels, PNG.
std::vector<std::uint8_t> QrPng() {
  Texture qr(330, 330);
  for (int y = 0; y < qr.height(); ++y)
    for (int x = 0; x < qr.width(); ++x) {
      const std::uint8_t v = ((x / 10) * 7 + (y / 10) * 13) % 3 == 0 ? 0 : 255;
      qr.SetPixel(x, y, {v, v, v, 255});
    }
  return qr.EncodeToPNG();
}

void UseBuiltInFiles() {
  merolin::platform::PathOptions options;
  options.dataDir = merolin::platform::Paths::PersistentDataPath();
  options.cacheDir = merolin::platform::Paths::TemporaryCachePath();
  options.assetsDir = MEROLIN_ASSETS_SOURCE_DIR;
  merolin::platform::Paths::Configure(options);
}

void BM_SharePicture_Whole(benchmark::State& state) {
  UseBuiltInFiles();
  const auto png = QrPng();
  for (auto _ : state) {
    auto qr = Texture::Decode(png);
    auto picture = NativeShareHandler::SharePicture(qr, "bench");
    benchmark::DoNotOptimize(AbstractNative::GetTextureBytes(*picture, true));
  }
  state.SetLabel("decode, flatten, compose, encode");
}
BENCHMARK(BM_SharePicture_Whole)->Unit(benchmark::kMillisecond);

void BM_SharePicture_ComposeOnly(benchmark::State& state) {
  UseBuiltInFiles();
  const auto qr = Texture::Decode(QrPng());
  for (auto _ : state) benchmark::DoNotOptimize(NativeShareHandler::SharePicture(qr, "bench"));
  state.SetLabel("flatten, background decode, compose");
}
BENCHMARK(BM_SharePicture_ComposeOnly)->Unit(benchmark::kMillisecond);

void BM_SharePicture_EncodeOnly(benchmark::State& state) {
  UseBuiltInFiles();
  const auto picture = NativeShareHandler::SharePicture(Texture::Decode(QrPng()), "bench");
  for (auto _ : state) benchmark::DoNotOptimize(AbstractNative::GetTextureBytes(*picture, true));
  state.SetLabel("1080x1920 JPEG at quality 100");
}
BENCHMARK(BM_SharePicture_EncodeOnly)->Unit(benchmark::kMillisecond);

}  // namespace
