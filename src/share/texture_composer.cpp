#include <algorithm>
#include <cmath>
#include <cstring>

#include "platform/log/app_log.h"
#include "share/native_share_handler.h"

namespace merolin::share {
namespace {

using platform::Texture;

constexpr std::size_t kChannels = 4;

// The two source samples a target coordinate falls between, and the weight of
// the second; centres of target pixels map onto centres of source pixels.
struct Taps {
  int first;
  int second;
  float weight;
};

Taps TapsFor(int target, int targetSize, int sourceSize) {
  const float at = (static_cast<float>(target) + 0.5f) * static_cast<float>(sourceSize) /
                       static_cast<float>(targetSize) -
                   0.5f;
  const float clamped = std::clamp(at, 0.0f, static_cast<float>(sourceSize - 1));
  const int first = static_cast<int>(clamped);
  return {first, std::min(first + 1, sourceSize - 1), clamped - static_cast<float>(first)};
}

}  // namespace

void NativeShareHandler::Bilinear(Texture& source, int newWidth, int newHeight) {
  Texture scaled(newWidth, newHeight);
  const auto from = source.pixels();
  auto to = scaled.pixels();
  const auto at = [&](int x, int y) {
    return from.data() + (static_cast<std::size_t>(y) * static_cast<std::size_t>(source.width()) +
                          static_cast<std::size_t>(x)) *
                             kChannels;
  };
  std::size_t out = 0;
  for (int y = 0; y < newHeight; ++y) {
    const auto row = TapsFor(y, newHeight, source.height());
    for (int x = 0; x < newWidth; ++x) {
      const auto column = TapsFor(x, newWidth, source.width());
      const auto* p00 = at(column.first, row.first);
      const auto* p10 = at(column.second, row.first);
      const auto* p01 = at(column.first, row.second);
      const auto* p11 = at(column.second, row.second);
      for (std::size_t c = 0; c < kChannels; ++c) {
        const float bottom = p00[c] + (p10[c] - p00[c]) * column.weight;
        const float top = p01[c] + (p11[c] - p01[c]) * column.weight;
        to[out++] = static_cast<std::uint8_t>(std::lround(bottom + (top - bottom) * row.weight));
      }
    }
  }
  source = std::move(scaled);
}

std::shared_ptr<Texture> NativeShareHandler::TextureComposer(
    const std::shared_ptr<const Texture>& tex, const std::shared_ptr<const Texture>& image,
    int offsetx, int offsetY, int sizeX, int sizeY) {
  if (!tex) {
    platform::AppLog::Error("合成错误,参数tex为空.");
    return nullptr;
  }
  if (!image) {
    platform::AppLog::Error("合成错误,参数image为空.");
    return nullptr;
  }
  auto composed = std::make_shared<Texture>(*tex);
  Texture pasted(*image);
  Bilinear(pasted, sizeX, sizeY);
  // Rows are kept bottom-up, so the square's bottom row is counted from the
  // picture's bottom edge. Whatever falls outside the picture is cut off.
  const int bottom = tex->height() - offsetY - sizeY;
  const int left = std::max(offsetx, 0);
  const int right = std::min(offsetx + sizeX, tex->width());
  if (left >= right) return composed;
  const std::size_t rowBytes = static_cast<std::size_t>(right - left) * kChannels;
  for (int y = std::max(bottom, 0); y < std::min(bottom + sizeY, tex->height()); ++y) {
    const auto* from = pasted.pixels().data() +
                       (static_cast<std::size_t>(y - bottom) * static_cast<std::size_t>(sizeX) +
                        static_cast<std::size_t>(left - offsetx)) *
                           kChannels;
    auto* to = composed->pixels().data() +
               (static_cast<std::size_t>(y) * static_cast<std::size_t>(tex->width()) +
                static_cast<std::size_t>(left)) *
                   kChannels;
    std::memcpy(to, from, rowBytes);
  }
  return composed;
}

}  // namespace merolin::share
