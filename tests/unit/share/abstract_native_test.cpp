#include "platform/share/abstract_native.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "platform/log/app_log.h"
#include "platform/paths.h"
#include "support/runtime_fixture.h"
#include "support/temp_data_dir.h"

namespace {

using merolin::platform::AbstractNative;
using merolin::platform::Color32;
using merolin::platform::LogCapture;
using merolin::platform::LogLevel;
using merolin::platform::Texture;
namespace fs = std::filesystem;

// What a platform's sheet would be handed, opened up for the tests.
class GatheringShare final : public AbstractNative {
 public:
  int shown = 0;
  using AbstractNative::files;
  using AbstractNative::mimes;
  using AbstractNative::text;
  using AbstractNative::url;

 private:
  void ShareImpl() override { ++shown; }
};

class AbstractNativeTest : public merolin::testing::RuntimeTest {
 protected:
  // Frames until the sheet of `share` has been shown `times` in all.
  bool Shown(const GatheringShare& share, int times = 1) {
    for (int frame = 0; frame < 2000 && share.shown < times; ++frame) {
      Frame();
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return share.shown == times;
  }
};

std::vector<std::uint8_t> ReadBytes(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

bool IsJpeg(const std::vector<std::uint8_t>& bytes) {
  return bytes.size() > 2 && bytes[0] == 0xff && bytes[1] == 0xd8;
}
bool IsPng(const std::vector<std::uint8_t>& bytes) {
  return bytes.size() > 8 && bytes[0] == 0x89 && bytes[1] == 'P' && bytes[2] == 'N';
}

std::shared_ptr<Texture> HalfTransparent() {
  auto texture = std::make_shared<Texture>(4, 2);
  for (int x = 0; x < 4; ++x) {
    texture->SetPixel(x, 0, {200, 10, 10, 255});
    texture->SetPixel(x, 1, {10, 200, 10, 0});
  }
  return texture;
}

TEST_F(AbstractNativeTest, AddFileNamesAndEncodesByTheGivenName) {
  struct Case {
    std::string given;
    std::string stored;
    bool jpeg;
  };
  const Case cases[] = {
      {"photo.JPG", "photo.JPG", true},  {"photo.jpeg", "photo.jpeg", true},
      {"photo", "photo.png", false},     {"", "Image.png", false},
      {"photo.PnG", "photo.PnG", false}, {"photo.jpg.gif", "photo.jpg.gif.png", false},
  };
  for (const auto& c : cases) {
    GatheringShare share;
    share.AddFile(HalfTransparent(), c.given).Share();
    ASSERT_TRUE(Shown(share)) << c.given;
    const auto path = merolin::platform::Paths::TemporaryCachePath() / c.stored;
    ASSERT_EQ(share.files, std::vector<std::string>{path.string()}) << c.given;
    EXPECT_EQ(share.mimes, std::vector<std::string>{c.jpeg ? "image/jpeg" : "image/png"});
    const auto bytes = ReadBytes(path);
    EXPECT_TRUE(c.jpeg ? IsJpeg(bytes) : IsPng(bytes)) << c.given;
  }
}

TEST_F(AbstractNativeTest, AFileThatCannotBeWrittenIsLeftOutOfTheSheet) {
  LogCapture log;
  // A directory in the name where a plain file stands.
  const auto cache = merolin::platform::Paths::TemporaryCachePath();
  fs::create_directories(cache);
  std::ofstream(cache / "blocker") << "a file";
  GatheringShare share;
  share.AddFile(HalfTransparent(), "first.png")
      .AddFile(HalfTransparent(), "blocker/x.png")
      .AddFile(HalfTransparent(), "last.jpg")
      .Share();
  ASSERT_TRUE(Shown(share));
  EXPECT_EQ(share.files, (std::vector<std::string>{(cache / "first.png").string(),
                                                   (cache / "last.jpg").string()}));
  EXPECT_EQ(share.mimes, (std::vector<std::string>{"image/png", "image/jpeg"}));
  EXPECT_TRUE(log.Contains(LogLevel::Exception, "blocker"));
}

TEST_F(AbstractNativeTest, AClearWhileWritingDropsThatShareAndTheNextOneReplacesTheFile) {
  GatheringShare share;
  share.AddFile(std::make_shared<Texture>(1500, 1500), "again.png").Share();
  share.Clear().AddFile(std::make_shared<Texture>(1, 1), "again.png").Share();
  ASSERT_TRUE(Shown(share));
  for (int frame = 0; frame < 20; ++frame) Frame();
  EXPECT_EQ(share.shown, 1);
  ASSERT_EQ(share.files.size(), 1u);
  const auto again = Texture::Decode(ReadBytes(share.files.back()));
  ASSERT_NE(again, nullptr);
  EXPECT_EQ(again->width(), 1);

  share.Clear();
  EXPECT_TRUE(share.files.empty());
  EXPECT_TRUE(share.mimes.empty());
}

TEST_F(AbstractNativeTest, NothingToAddIsLoggedAndLeftOut) {
  LogCapture log;
  GatheringShare share;
  share.AddFile(std::shared_ptr<const Texture>(), "x.png");
  share.AddFile("", "image/png");
  share.AddFile("/nonexistent/share.png", "image/png").Share();
  EXPECT_EQ(share.shown, 1);  // nothing to write: shown at once
  EXPECT_TRUE(share.files.empty());
  EXPECT_EQ(log.Count(LogLevel::Error, "Share Error: Texture does not exist!"), 1u);
  EXPECT_EQ(
      log.Count(LogLevel::Error, "Share Error: file does not exist at path or permission denied: "),
      2u);
  EXPECT_TRUE(log.Contains(LogLevel::Error, "denied: /nonexistent/share.png"));
}

TEST_F(AbstractNativeTest, TheCopyingPathEncodesTheSamePicture) {
  const auto texture = HalfTransparent();
  const auto png = Texture::Decode(AbstractNative::GetTextureBytesFromCopy(*texture, false));
  ASSERT_NE(png, nullptr);
  EXPECT_EQ(png->GetPixel(0, 1), (Color32{10, 200, 10, 0}));
  EXPECT_EQ(AbstractNative::GetTextureBytes(*texture, false),
            AbstractNative::GetTextureBytesFromCopy(*texture, false));
  // JPEG has no alpha: the copy is opaque, the colour kept.
  const auto jpeg = Texture::Decode(AbstractNative::GetTextureBytesFromCopy(*texture, true));
  ASSERT_NE(jpeg, nullptr);
  EXPECT_EQ(jpeg->GetPixel(0, 1).a, 255);
  EXPECT_NEAR(jpeg->GetPixel(0, 1).g, 200, 3);
}

TEST_F(AbstractNativeTest, UrlHelpers) {
  struct Case {
    std::string text;
    std::string url;
    std::string withScheme;
    std::string combined;
  };
  const Case cases[] = {
      {"hello", "example.org/a", "https://example.org/a", "hello https://example.org/a"},
      {"hello", "ftp://example.org", "ftp://example.org", "hello ftp://example.org"},
      {"see EXAMPLE.org/A now", "example.org/a", "https://example.org/a", "see EXAMPLE.org/A now"},
      {"", "example.org", "https://example.org", "https://example.org"},
      {"hello", "", "", "hello"},
      {"", "", "", ""},
  };
  for (const auto& c : cases) {
    GatheringShare share;
    share.text = c.text;
    share.url = c.url;
    EXPECT_EQ(share.GetURLWithScheme(), c.withScheme) << c.url;
    EXPECT_EQ(share.CombineURLWithText(), c.combined) << c.text << " / " << c.url;
  }
}

}  // namespace
