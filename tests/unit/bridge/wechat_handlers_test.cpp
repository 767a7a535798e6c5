/*
 * Covers the install check, login and sharing through WeChat: the page posts a message, the
 * Dispatcher runs the handler, and fakes stand in for the three services it looks up. Login and
 * share are answered only when the test raises an event on the fake, unless the app is not
 * installed, which is answered at once. Sharing with an image first downloads it from the local
 * test server, so that test runs frames until the card arrives. The app id and link come from the
 * installed Settings, whose loading rules are checked at the end.
 */
#include "bridge/handlers/wechat_handlers.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "bridge/dispatcher.h"
#include "framework/dependency_resolver.h"
#include "platform/log/app_log.h"
#include "platform/paths.h"
#include "platform/settings/settings.h"
#include "services/wechat.h"
#include "support/file_text.h"
#include "support/recording_web_view.h"
#include "support/secret_markers.h"
#include "support/temp_data_dir.h"
#include "unit/net/net_fixture.h"

namespace {

namespace markers = merolin::testing::markers;

using merolin::bridge::Dispatcher;
using merolin::platform::LogCapture;
using merolin::platform::Settings;
using merolin::testing::FakeResponse;
using merolin::testing::ReadAll;
using merolin::testing::RecordingWebView;
using merolin::testing::WriteAll;
using ravix::DependencyResolver;
namespace fs = std::filesystem;

constexpr char kAppId[] = "wx0123456789abcdef";
constexpr char kLink[] = "https://app.example/wechat/";
// The name a shared image is saved under, whatever its address; the image test expects it for both
// of its URLs.
constexpr char kImageName[] = "00000000-0000-0000-0000-000000000000";

class RecordingWeChatInit final : public merolin::services::IWeChatInit {
 public:
  void RegisterApp(const std::string& appid, const std::string& universalLink) override {
    // Keeps every call, repeats included, so tests can count how often the app was registered.
    registrations.emplace_back(appid, universalLink);
  }
  bool IsWeChatInstalled() override { return installed; }

  bool installed = true;
  std::vector<std::pair<std::string, std::string>> registrations;
};

class RecordingWxLogin final : public merolin::services::IWXLogin {
 public:
  // Only counts. The test supplies the outcome by raising OnLoginEvent, OnInitFailEvent or
  // OnNotInstalledEvent.
  void WxLogin() override { ++logins; }
  int logins = 0;
};

struct SharedCard {
  std::string url, userName, path;
  bool withShareTicket;
  std::int32_t type;
  std::string title, desc, resPath;
};

class RecordingWxShare final : public merolin::services::IWxShare {
 public:
  void Init() override { ++inits; }
  void ShareMiniProgram(const std::string& url, const std::string& userName,
                        const std::string& path, bool withShareTicket, std::int32_t type,
                        const std::string& title, const std::string& desc,
                        const std::string& resPath) override {
    // Init must come first; a share before it is recorded as such.
    EXPECT_GT(inits, 0);
    cards.push_back({url, userName, path, withShareTicket, type, title, desc, resPath});
  }
  int inits = 0;
  std::vector<SharedCard> cards;
};

// The json goes in as it stands, so callers must already have escaped its quotes for the
// surrounding JavaScript string.
std::string LoginAnswer(int id, const std::string& json) {
  return "window.NativeWeChatLogin" + std::to_string(id) + "(\"" + json + "\")";
}

class WeChatHandlersTest : public merolin::testing::NetTest {
 protected:
  WeChatHandlersTest() {
    DependencyResolver::Clear();
    DependencyResolver::Register<merolin::services::IWeChatInit>(init_);
    DependencyResolver::Register<merolin::services::IWXLogin>(login_);
    DependencyResolver::Register<merolin::services::IWxShare>(share_);
    // Has to be in place before a message is posted, because the handlers register the app with
    // these two values.
    Settings::Install(Settings{.wechatAppId = kAppId, .wechatUniversalLink = kLink});
    auto* holder = &runtime_.CreateSceneObject("WebView");
    view_ = &holder->AddComponent<RecordingWebView>();
    view_->Init({.message = [this](const std::string& msg) { Dispatcher().Dispatch(view_, msg); }});
  }
  ~WeChatHandlersTest() override { DependencyResolver::Clear(); }

  void Post(const std::string& msg) { view_->PagePosts(msg); }
  void Login(int id) { Post(R"({"method":"NativeWeChatLogin","id":)" + std::to_string(id) + "}"); }
  // An empty resPath shares without an image, and otherwise it is the address to download. The
  // other fields stay fixed so that tests can compare them with the recorded card.
  void Share(int id, const std::string& resPath) {
    Post(R"({"method":"NativeWeChatShare","id":)" + std::to_string(id) +
         R"(,"url":"https://m.example/","userName":"gh_1234","path":"pages/a?x=1",)"
         R"("withShareTicket":true,"type":2,"title":"标题","desc":"desc",)"
         R"("resPath":")" +
         resPath + "\"}");
  }
  const std::vector<std::string>& scripts() const { return view_->scripts(); }
  static fs::path ShareTemp() {
    return merolin::platform::Paths::PersistentDataPath() / "ShareTemp";
  }

  std::shared_ptr<RecordingWeChatInit> init_ = std::make_shared<RecordingWeChatInit>();
  std::shared_ptr<RecordingWxLogin> login_ = std::make_shared<RecordingWxLogin>();
  std::shared_ptr<RecordingWxShare> share_ = std::make_shared<RecordingWxShare>();
  RecordingWebView* view_ = nullptr;
};

TEST_F(WeChatHandlersTest, TheInstalledCheckRegistersTheAppFromTheSettingsEveryTime) {
  init_->installed = false;
  Post(R"({"method":"NativeIsInstallWeChat","id":1})");
  init_->installed = true;
  Post(R"({"method":"NativeIsInstallWeChat","id":2})");
  EXPECT_EQ(scripts(), (std::vector<std::string>{"window.NativeIsInstallWeChat1(false)",
                                                 "window.NativeIsInstallWeChat2(true)"}));
  const std::pair<std::string, std::string> registration{kAppId, kLink};
  // Two checks give two equal registrations, even though the first one found no app.
  EXPECT_EQ(init_->registrations, (std::vector{registration, registration}));
}

TEST_F(WeChatHandlersTest, LoginAnswersWhatTheAppReportsAndNeverLogsTheCode) {
  LogCapture log;
  init_->installed = false;
  // Not installed, so the request is answered with 203 straight away and WxLogin is not called.
  Login(1);
  EXPECT_EQ(login_->logins, 0);
  init_->installed = true;

  // Each login is ended by its own event before the next begins, because a newer request would
  // take the outcome from an older one.
  Login(2);
  login_->OnInitFailEvent();
  Login(3);
  login_->OnNotInstalledEvent();
  Login(4);
  // Any result is passed with its code: "-2" gives 202 and hands on the empty code as token "",
  // where the other failures give null.
  login_->OnLoginEvent("-2", "");
  Login(5);
  // A log event is written at debug level and does not end the request, so the login event after
  // it is still answered.
  login_->OnLogEvent("sdk: authorising");
  login_->OnLoginEvent("0", markers::kWeChatCode);
  // Five requests make four logins, since the first stopped at the install check, but five
  // registrations, since registering comes before that check.
  EXPECT_EQ(login_->logins, 4);
  EXPECT_EQ(init_->registrations.size(), 5u);

  // Shared by ids 1 and 3: the page cannot tell whether the handler's own check or the app's event
  // found WeChat missing.
  const std::string notInstalled = R"({\"code\":203,\"token\":null,\"error\":\"未安装微信.\"})";
  EXPECT_EQ(scripts(),
            (std::vector<std::string>{
                LoginAnswer(1, notInstalled),
                LoginAnswer(2, R"({\"code\":201,\"token\":null,\"error\":\"初始化失败.\"})"),
                LoginAnswer(3, notInstalled),
                LoginAnswer(4, R"({\"code\":202,\"token\":\"\",\"error\":null})"),
                LoginAnswer(5, R"({\"code\":200,\"token\":\")" + std::string(markers::kWeChatCode) +
                                   R"(\",\"error\":null})"),
            }));
  EXPECT_TRUE(log.Contains(merolin::platform::LogLevel::Debug, "sdk: authorising"));
  for (const auto& entry : log.Entries())
    EXPECT_EQ(entry.text.find(markers::kWeChatCode), std::string::npos);
}

TEST_F(WeChatHandlersTest, OnlyTheLatestLoginHearsTheOutcome) {
  Login(1);
  Login(2);
  // Differs from the plain marker, so the answer is seen to carry the code from this very event.
  const std::string code = std::string(markers::kWeChatCode) + "2";
  login_->OnLoginEvent("0", code);
  EXPECT_EQ(login_->logins, 2);
  EXPECT_EQ(scripts(), (std::vector<std::string>{LoginAnswer(
                           2, R"({\"code\":200,\"token\":\")" + code + R"(\",\"error\":null})")}));
}

TEST_F(WeChatHandlersTest, ShareWithoutAnImageIsAnsweredWhenTheAppReportsTheEnd) {
  fs::remove_all(ShareTemp());
  // A file from before, to show that a share without an image leaves the folder alone.
  WriteAll(ShareTemp() / "kept.png", "x");
  Share(1, "");
  ASSERT_EQ(share_->cards.size(), 1u);
  const auto& card = share_->cards[0];
  EXPECT_EQ(card.url, "https://m.example/");
  EXPECT_EQ(card.userName, "gh_1234");
  EXPECT_EQ(card.path, "pages/a?x=1");
  EXPECT_TRUE(card.withShareTicket);
  EXPECT_EQ(card.type, 2);
  EXPECT_EQ(card.title, "标题");
  EXPECT_EQ(card.desc, "desc");
  EXPECT_EQ(card.resPath, "");
  EXPECT_TRUE(fs::exists(ShareTemp() / "kept.png"));  // no image, no clean-up
  EXPECT_EQ(init_->registrations.size(), 1u);
  // The card has been handed over, but the page hears nothing until the app reports the end.
  EXPECT_TRUE(scripts().empty());

  share_->OnShareEnd("com.tencent.mm");
  EXPECT_EQ(
      scripts(),
      (std::vector<std::string>{R"(window.NativeWeChatShare1("{\"code\":200,\"error\":null}"))"}));

  init_->installed = false;
  Share(2, "");
  // The count stays at 1: without the app no card is sent, and the page gets 203 at once.
  EXPECT_EQ(share_->cards.size(), 1u);
  EXPECT_EQ(scripts().back(),
            R"(window.NativeWeChatShare2("{\"code\":203,\"error\":\"未安装微信.\"}"))");
}

TEST_F(WeChatHandlersTest, TheImageIsDownloadedIntoAnEmptiedFolderAndPassedOnEvenWhenMissing) {
  WriteAll(dir_.path() / "card.png", "PNG bytes");
  server_.ServeFile("/card.png", dir_.path() / "card.png");
  server_.Script("/gone.png", FakeResponse{.status = 404});
  const auto image = (ShareTemp() / kImageName).string();
  const struct {
    const char* path;
    const char* content;  // null: no file
  } cases[] = {{"/card.png", "PNG bytes"}, {"/gone.png", nullptr}};
  int id = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    // Put back in each round, so the folder must be emptied for each image and not just for the
    // first.
    WriteAll(ShareTemp() / "earlier.png", "old");
    Share(++id, server_.Url(c.path));
    // The card is sent only after the download has ended, well or badly, so frames have to run
    // until the count reaches this round's id.
    ASSERT_TRUE(
        RunUntil([&] { return share_->cards.size() == static_cast<std::size_t>(id); }, 0.5));
    // The path is the same in both rounds. After the 404 it names a file that does not exist, and
    // the card is sent all the same.
    EXPECT_EQ(share_->cards.back().resPath, image);
    EXPECT_FALSE(fs::exists(ShareTemp() / "earlier.png"));
    if (c.content) {
      EXPECT_EQ(ReadAll(image), c.content);
    } else {
      EXPECT_FALSE(fs::exists(image));
    }
  }
  EXPECT_EQ(server_.Hits("/card.png"), 1);
}

TEST_F(WeChatHandlersTest, WithoutTheServicesTheAppCountsAsNotInstalled) {
  DependencyResolver::Clear();
  Post(R"({"method":"NativeIsInstallWeChat","id":1})");
  Login(2);
  // The install check comes before the download, so the server must see no request for the image.
  Share(3, server_.Url("/card.png"));
  EXPECT_EQ(scripts(),
            (std::vector<std::string>{
                "window.NativeIsInstallWeChat1(false)",
                LoginAnswer(2, R"({\"code\":203,\"token\":null,\"error\":\"未安装微信.\"})"),
                R"(window.NativeWeChatShare3("{\"code\":203,\"error\":\"未安装微信.\"}"))",
            }));
  EXPECT_EQ(server_.Hits("/card.png"), 0);
}

// The shipped settings leave the messaging app out; a build that has it
// names both entries, and they are checked.
TEST(WeChatSettingsTest, TheAppIdAndLinkAreOptionalButChecked) {
  merolin::testing::ScopedTempDir dir("settings");
  const fs::path builtIn = MEROLIN_BUILT_SETTINGS;
  auto shipped = Settings::Load(builtIn);
  EXPECT_EQ(shipped.wechatAppId, "");
  EXPECT_EQ(shipped.wechatUniversalLink, "");

  WriteAll(
      dir.path() / "mine.json",
      R"({"wechat": {"appId": "wx0123456789ABCDEF", "universalLink": "https://a.example/u/"}})");
  // The second file is laid over the first and needs to name only what it changes. Capital hex
  // digits are accepted and kept as written.
  auto mine = Settings::Load(builtIn, dir.path() / "mine.json");
  EXPECT_EQ(mine.wechatAppId, "wx0123456789ABCDEF");
  EXPECT_EQ(mine.wechatUniversalLink, "https://a.example/u/");

  // Each id breaks one rule: the first has 15 digits after "wx", the second has 16 characters but
  // ends in "g", which is not hexadecimal, and the third has its prefix swapped. The link fails
  // for being http.
  const struct {
    const char* overrides;
    const char* expected;
  } refused[] = {
      {R"({"wechat": {"appId": "wx0123456789abcde"}})", "\"wechat.appId\" must be \"wx\" and 16"},
      {R"({"wechat": {"appId": "wx0123456789abcdeg"}})", "\"wechat.appId\" must be \"wx\" and 16"},
      {R"({"wechat": {"appId": "xw0123456789abcdef"}})", "\"wechat.appId\" must be \"wx\" and 16"},
      {R"({"wechat": {"universalLink": "http://a.example/u/"}})",
       "\"wechat.universalLink\" must be an https address"},
  };
  for (const auto& c : refused) {
    WriteAll(dir.path() / "mine.json", c.overrides);
    try {
      Settings::Load(builtIn, dir.path() / "mine.json");
      // Reached only if Load did not throw, which would mean the bad value was taken.
      ADD_FAILURE() << "accepted " << c.overrides;
    } catch (const merolin::platform::SettingsError& error) {
      EXPECT_NE(std::string(error.what()).find(c.expected), std::string::npos) << error.what();
    }
  }
}

}  // namespace
