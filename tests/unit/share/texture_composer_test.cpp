#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <memory>
#include <vector>

#include "platform/image/texture.h"
#include "platform/log/app_log.h"
#include "share/native_share_handler.h"

namespace {

using merolin::platform::Color32;
using merolin::platform::LogCapture;
using merolin::platform::LogLevel;
using merolin::platform::Texture;
using merolin::share::NativeShareHandler;

// One row of grey levels, opaque.
Texture Row(const std::vector<std::uint8_t>& levels) {
  Texture row(static_cast<int>(levels.size()), 1);
  for (int x = 0; x < row.width(); ++x) {
    const auto v = levels[static_cast<std::size_t>(x)];
    row.SetPixel(x, 0, {v, v, v, 255});
  }
  return row;
}

std::vector<std::uint8_t> Levels(const Texture& row) {
  std::vector<std::uint8_t> levels;
  for (int x = 0; x < row.width(); ++x) levels.push_back(row.GetPixel(x, 0).r);
  return levels;
}

TEST(BilinearTest, SamplesBetweenPixelCentresAndRepeatsTheEdges) {
  struct Case {
    std::vector<std::uint8_t> source;
    int width;
    std::vector<std::uint8_t> expected;
  };
  const Case cases[] = {
      // Same size: the pixels as they were.
      {{0, 100, 200}, 3, {0, 100, 200}},
      // Twice as wide: centres fall a quarter of the way between source
      // centres; beyond the outer centres the edge pixel holds.
      {{0, 200}, 4, {0, 50, 150, 200}},
      // Half as wide: each target centre lies midway between two sources.
      {{0, 100, 200, 40}, 2, {50, 120}},
      // One source pixel fills any size.
      {{77}, 5, {77, 77, 77, 77, 77}},
  };
  for (const auto& c : cases) {
    Texture row = Row(c.source);
    NativeShareHandler::Bilinear(row, c.width, 1);
    ASSERT_EQ(row.width(), c.width);
    ASSERT_EQ(row.height(), 1);
    EXPECT_EQ(Levels(row), c.expected) << "from " << c.source.size() << " to " << c.width;
  }
}

TEST(BilinearTest, ScalesBothAxesAndEveryChannel) {
  // 2x2 → 3x3: the centre is the mean of all four, the corners stay.
  Texture square(2, 2);
  square.SetPixel(0, 0, {0, 0, 0, 0});
  square.SetPixel(1, 0, {40, 80, 120, 160});
  square.SetPixel(0, 1, {80, 160, 240, 255});
  square.SetPixel(1, 1, {120, 240, 0, 1});
  NativeShareHandler::Bilinear(square, 3, 3);
  ASSERT_EQ(square.width(), 3);
  EXPECT_EQ(square.GetPixel(0, 0), (Color32{0, 0, 0, 0}));
  EXPECT_EQ(square.GetPixel(2, 2), (Color32{120, 240, 0, 1}));
  EXPECT_EQ(square.GetPixel(1, 1), (Color32{60, 120, 90, 104}));  // (sum + 2) / 4 per channel
  EXPECT_EQ(square.GetPixel(1, 0), (Color32{20, 40, 60, 80}));
}

TEST(TextureComposerTest, PastesTheScaledImageWithItsTopEdgeCountedFromTheTop) {
  // A background whose every pixel differs from its neighbours, so a shifted
  // or flipped paste cannot match.
  auto background = std::make_shared<Texture>(40, 30);
  for (int y = 0; y < 30; ++y)
    for (int x = 0; x < 40; ++x)
      background->SetPixel(x, y,
                           {static_cast<std::uint8_t>(x * 6), static_cast<std::uint8_t>(y * 8),
                            static_cast<std::uint8_t>(x + y), 255});
  // Any size and colour in: a constant image scales to itself.
  auto image = std::make_shared<Texture>(7, 3);
  for (int y = 0; y < 3; ++y)
    for (int x = 0; x < 7; ++x) image->SetPixel(x, y, {9, 8, 7, 0});

  const auto composed = NativeShareHandler::TextureComposer(background, image, 5, 4, 10, 12);
  ASSERT_NE(composed, nullptr);
  ASSERT_EQ(composed->width(), 40);
  ASSERT_EQ(composed->height(), 30);
  // Top rows 4..15 are bottom-up rows 30-4-12 = 14 .. 25.
  for (int y = 0; y < 30; ++y) {
    for (int x = 0; x < 40; ++x) {
      const bool inside = x >= 5 && x < 15 && y >= 14 && y < 26;
      const Color32 expected = inside ? Color32{9, 8, 7, 0} : background->GetPixel(x, y);
      EXPECT_EQ(composed->GetPixel(x, y), expected) << x << "," << y;
    }
  }
  EXPECT_EQ(background->GetPixel(5, 14), (Color32{30, 112, 19, 255}));  // the input is kept
}

TEST(TextureComposerTest, AMissingInputGivesNothing) {
  LogCapture log;
  auto image = std::make_shared<Texture>(1, 1);
  EXPECT_EQ(NativeShareHandler::TextureComposer(nullptr, image, 0, 0, 1, 1), nullptr);
  EXPECT_EQ(NativeShareHandler::TextureComposer(image, nullptr, 0, 0, 1, 1), nullptr);
  EXPECT_TRUE(log.Contains(LogLevel::Error, "合成错误,参数tex为空."));
  EXPECT_TRUE(log.Contains(LogLevel::Error, "合成错误,参数image为空."));
}

TEST(SharePictureAssetTest, TheBuiltInPictureHoldsTheQrSquare) {
  std::ifstream in(std::string(MEROLIN_ASSETS_SOURCE_DIR) + "/" + NativeShareHandler::kBackground,
                   std::ios::binary);
  const std::vector<std::uint8_t> bytes{std::istreambuf_iterator<char>(in), {}};
  const auto picture = Texture::Decode(bytes);
  ASSERT_NE(picture, nullptr);
  EXPECT_GE(picture->width(), NativeShareHandler::kQrLeft + NativeShareHandler::kQrSide);
  EXPECT_GE(picture->height(), NativeShareHandler::kQrTop + NativeShareHandler::kQrSide);
}

}  // namespace
