/*
 * Follows a NativeShare request from the page message to the script that answers it. The message
 * goes through the dispatcher, the handler fetches the QR code from a scripted server, draws it
 * onto the background picture and passes the result to a recording share service. The test then
 * plays the user by invoking the stored callback, and the answer appears among the web view's
 * scripts. Failures before the sheet is shown have to be answered without touching the share
 * service at all.
 */
#include "share/native_share_handler.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "bridge/dispatcher.h"
#include "framework/dependency_resolver.h"
#include "platform/log/app_log.h"
#include "platform/paths.h"
#include "services/native_share.h"
#include "support/recording_web_view.h"
#include "support/temp_data_dir.h"
#include "unit/net/net_fixture.h"

namespace {

using merolin::bridge::Dispatcher;
using merolin::platform::Color32;
using merolin::platform::LogCapture;
using merolin::platform::LogLevel;
using merolin::platform::Texture;
using merolin::services::INativeShare;
using merolin::share::NativeShareHandler;
using merolin::testing::FakeResponse;
using merolin::testing::RecordingWebView;
using ShareResult = INativeShare::ShareResult;
namespace fs = std::filesystem;

// Keeps what the handler hands over; the test decides how the sheet ends.
class RecordingShare final : public INativeShare {
 public:
  INativeShare& Clear() override {
    calls.push_back("Clear");
    // Forgetting the callback and picture makes the order matter: a handler that cleared after
    // setting them would leave the test nothing to call or inspect.
    callback = nullptr;
    texture.reset();
    return *this;
  }
  INativeShare& SetCallback(ShareResultCallback next) override {
    calls.push_back("SetCallback");
    callback = std::move(next);
    return *this;
  }
  INativeShare& AddFile(std::shared_ptr<const Texture> picture,
                        const std::string& createdFileName) override {
    calls.push_back("AddFile " + createdFileName);
    texture = std::move(picture);
    return *this;
  }
  void Share() override { calls.push_back("Share"); }

  std::vector<std::string> calls;
  ShareResultCallback callback;
  std::shared_ptr<const Texture> texture;
};

// Built from the iterator range, so zero bytes inside a PNG survive.
std::string AsString(const std::vector<std::uint8_t>& bytes) {
  return {bytes.begin(), bytes.end()};
}

constexpr int kWidth = 1080;
constexpr int kHeight = 1920;

class NativeShareHandlerTest : public merolin::testing::NetTest {
 protected:
  NativeShareHandlerTest() {
    // A background of its own, every pixel telling where it is.
    background_ = std::make_shared<Texture>(kWidth, kHeight);
    // Red and green hold the low bytes of x and y, and blue packs the rest: x >> 8 is at most 4
    // and y >> 8 at most 7, so each fits in four bits. Pixel (1000, 1500) becomes 232, 220 and 3 |
    // (5 << 4) = 83, so no two positions share a colour.
    for (int y = 0; y < kHeight; ++y)
      for (int x = 0; x < kWidth; ++x)
        background_->SetPixel(x, y,
                              {static_cast<std::uint8_t>(x), static_cast<std::uint8_t>(y),
                               static_cast<std::uint8_t>((x >> 8) | ((y >> 8) << 4)), 255});
    const auto assets = dir_.path() / "assets";
    fs::create_directories(assets / "Share");
    std::ofstream(assets / NativeShareHandler::kBackground, std::ios::binary)
        << AsString(background_->EncodeToPNG());
    merolin::platform::PathOptions paths;
    // The data and cache folders are read back and passed in again, so that only the assets folder
    // changes.
    paths.dataDir = merolin::platform::Paths::PersistentDataPath();
    paths.cacheDir = merolin::platform::Paths::TemporaryCachePath();
    paths.assetsDir = assets;
    merolin::platform::Paths::Configure(paths);

    // A QR code of 144 x 144: black and white modules of 8 pixels, with a
    // transparent quiet zone around them.
    qr_ = std::make_shared<Texture>(144, 144);
    for (int y = 0; y < 144; ++y)
      for (int x = 0; x < 144; ++x) {
        // The border is 16 pixels, or two modules, on each side, which leaves 112 pixels, or 14
        // modules, for the pattern.
        const bool quiet = x < 16 || y < 16 || x >= 128 || y >= 128;
        // Modules alternate like a chessboard: at (16, 16) the sum is 2 + 2, even and black; at
        // (24, 16) it is 3 + 2, odd and white.
        const bool dark = ((x / 8) + (y / 8)) % 2 == 0;
        const std::uint8_t v = dark ? 0 : 255;
        qr_->SetPixel(x, y, quiet ? Color32{255, 255, 255, 0} : Color32{v, v, v, 255});
      }
    server_.Script("/qr.png", FakeResponse{.body = AsString(qr_->EncodeToPNG())});
    server_.Script("/missing.png", FakeResponse{.status = 404, .body = "gone"});
    server_.Script("/noise.png", FakeResponse{.body = "not an image"});

    share_ = std::make_shared<RecordingShare>();
    // Registered under the interface, while the test keeps its own pointer to inspect the recorder
    // even after the resolver is cleared.
    ravix::DependencyResolver::Register<INativeShare>(share_);
    auto* view = &runtime_.CreateSceneObject("WebView").AddComponent<RecordingWebView>();
    view->Init({.message = [view](const std::string& msg) { Dispatcher().Dispatch(view, msg); }});
    view_ = view;
  }
  ~NativeShareHandlerTest() override {
    // The resolver is global, so the recorder must not stay registered for the next test.
    ravix::DependencyResolver::Clear();
    merolin::platform::PathOptions paths;
    paths.dataDir = merolin::platform::Paths::PersistentDataPath();
    paths.cacheDir = merolin::platform::Paths::TemporaryCachePath();
    merolin::platform::Paths::Configure(paths);
  }

  // The url goes into the JSON unescaped, so callers must pass text without quotes or backslashes.
  void Post(int id, const std::string& url) {
    view_->PagePosts(R"({"method":"NativeShare","id":)" + std::to_string(id) + R"(,"qrcodeUrl":")" +
                     url + R"("})");
  }
  bool Answered(const std::string& script) const {
    const auto& scripts = view_->scripts();
    return std::find(scripts.begin(), scripts.end(), script) != scripts.end();
  }
  // Waits for either a share call or an answer, so a request that fails early ends the wait at
  // once; only a share call counts as success.
  bool SheetShown() {
    return RunUntil([&] { return !share_->calls.empty() || !view_->scripts().empty(); }, 0.05) &&
           !share_->calls.empty();
  }

  std::shared_ptr<Texture> background_;
  std::shared_ptr<Texture> qr_;
  std::shared_ptr<RecordingShare> share_;
  RecordingWebView* view_ = nullptr;
};

TEST_F(NativeShareHandlerTest, DrawsTheFlattenedCodeOntoThePictureAndAnswersTrueWhenShared) {
  Post(7, server_.Url("/qr.png"));
  ASSERT_TRUE(SheetShown());
  EXPECT_EQ(share_->calls,
            (std::vector<std::string>{"Clear", "AddFile image.jpg", "SetCallback", "Share"}));
  ASSERT_NE(share_->texture, nullptr);
  const auto& picture = *share_->texture;
  ASSERT_EQ(picture.width(), kWidth);
  ASSERT_EQ(picture.height(), kHeight);

  // The code as a JPEG shows it: no transparency left.
  const auto flattened = Texture::Decode(qr_->EncodeToJPG(100));
  // JPEG is lossy, so the expected pixels come from the same encoding at quality 100 rather than
  // from the original code.
  ASSERT_NE(flattened, nullptr);
  // 886 from the top down to the square's top edge: its bottom row is
  // 1920 - 886 - 144 = 890 from the bottom.
  for (int y = 0; y < kHeight; ++y) {
    for (int x = 0; x < kWidth; ++x) {
      const bool inside = x >= 450 && x < 594 && y >= 890 && y < 1034;
      const auto expected =
          inside ? flattened->GetPixel(x - 450, y - 890) : background_->GetPixel(x, y);
      // Stops at the first difference; over two million pixels are compared, and a shifted paste
      // would otherwise flood the log.
      if (picture.GetPixel(x, y) != expected) {
        FAIL() << "pixel " << x << "," << y << (inside ? " of the code" : " of the background");
      }
      if (inside) {
        ASSERT_EQ(picture.GetPixel(x, y).a, 255);
      }
    }
  }
  // An open sheet is not an answer: the page hears nothing until the callback runs.
  EXPECT_TRUE(view_->scripts().empty());

  LogCapture log;
  share_->callback(ShareResult::Shared, "mail");
  // The id from the request becomes part of the function name, so 7 is answered through
  // NativeShare7.
  EXPECT_EQ(view_->scripts(), std::vector<std::string>{"window.NativeShare7(true)"});
  EXPECT_TRUE(log.Contains(LogLevel::Info, "NativeShareHandler Share success.s:Shared t:mail"));
  EXPECT_TRUE(log.Contains(LogLevel::Info, "window.NativeShare7(true)"));
}

TEST_F(NativeShareHandlerTest, AnyOtherEndAnswersFalse) {
  for (const auto result : {ShareResult::NotShared, ShareResult::Unknown}) {
    // Both records are emptied for each round, because SheetShown would take leftovers from the
    // previous one as a result.
    view_->Clear();
    share_->calls.clear();
    Post(3, server_.Url("/qr.png"));
    ASSERT_TRUE(SheetShown());
    share_->callback(result, "");
    EXPECT_EQ(view_->scripts(), std::vector<std::string>{"window.NativeShare3(false)"});
  }
}

TEST_F(NativeShareHandlerTest, WithoutACodeTheAnswerIsFalseAndNothingIsShared) {
  LogCapture log;
  Post(1, "");
  // Checked without running the loop: an empty url is answered while the message is being
  // dispatched.
  EXPECT_TRUE(Answered("window.NativeShare1(false)"));
  EXPECT_TRUE(log.Contains(LogLevel::Error, "NativeShareHandler qrcodeUrl 参数为空."));

  const auto missing = server_.Url("/missing.png");
  Post(2, missing);
  ASSERT_TRUE(RunUntil([&] { return Answered("window.NativeShare2(false)"); }, 0.5));
  EXPECT_TRUE(log.Contains(LogLevel::Error, "未能正常从链接中下载二维码" + missing));

  const auto noise = server_.Url("/noise.png");
  Post(3, noise);
  ASSERT_TRUE(RunUntil([&] { return Answered("window.NativeShare3(false)"); }, 0.5));
  EXPECT_TRUE(log.Contains(LogLevel::Error, "未能正常从链接中下载二维码" + noise));

  // A local file is not the page's to hand over.
  Post(4, "file:///etc/hostname");
  ASSERT_TRUE(RunUntil([&] { return Answered("window.NativeShare4(false)"); }));
  EXPECT_TRUE(share_->calls.empty());

  // A qrcodeUrl of the wrong type is logged but gets no answer, so the count stays at the four
  // scripts for ids 1 to 4.
  view_->PagePosts(R"({"method":"NativeShare","id":6,"qrcodeUrl":{"not":"text"}})");
  EXPECT_TRUE(log.Contains(LogLevel::Error, "NativeShareHandler 未按照预期传递参数."));
  EXPECT_EQ(view_->scripts().size(), 4u);
}

TEST_F(NativeShareHandlerTest, WithoutAShareServiceNothingIsAnswered) {
  ravix::DependencyResolver::Clear();
  Post(5, server_.Url("/qr.png"));
  // Waiting for the hit shows that the request got as far as the download, so the silence checked
  // below is not just a request that never started.
  ASSERT_TRUE(RunUntil([&] { return server_.Hits("/qr.png") == 1; }));
  Settle(100);
  EXPECT_TRUE(view_->scripts().empty());
  EXPECT_TRUE(share_->calls.empty());
}

}  // namespace
