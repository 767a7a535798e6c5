#include "platform/android/wechat_android.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "android/companion_fixture.h"
#include "platform/android/jni_error.h"
#include "platform/log/app_log.h"
#include "support/secret_markers.h"

namespace merolin::platform::android::wechat {
namespace {

namespace markers = merolin::testing::markers;

using jni::CallStatic;

class WeChatTest : public test::CompanionTest {
 protected:
  std::vector<std::string> events_;
  std::vector<std::thread::id> threads_;

  // Event handlers in the tests call this, so threads_ shows where a handler ran and not where
  // Java fired it.
  void Heard(std::string event) {
    events_.push_back(std::move(event));
    threads_.push_back(std::this_thread::get_id());
  }

  // The lines logged with that beginning.
  std::vector<std::string> Logged(const LogCapture& log, const std::string& prefix) {
    std::vector<std::string> lines;
    // Filtering by prefix keeps a comparison exact even when other code logs during the test.
    for (const auto& entry : log.Entries()) {
      if (entry.text.starts_with(prefix)) lines.push_back(entry.text);
    }
    return lines;
  }
};

TEST_F(WeChatTest, InitRegistersWithTheActivityAndAsksWhetherInstalled) {
  PlatformAndroidWeChatInit init;
  jni::Class& utils = jni::FindClass("com.vantel.wechat.InitUtils");
  init.RegisterApp("wx0123456789abcdef", "https://app.example/link/");
  // Asking twice with different answers shows that the first one is not remembered. Both questions
  // appear in the recorded calls below.
  for (bool installed : {true, false}) {
    CallStatic<void>(utils, "setInstalled", installed);
    EXPECT_EQ(init.IsWeChatInstalled(), installed);
  }
  // The link passed as the second argument does not appear in the Java call, which takes the
  // activity and the app id.
  EXPECT_EQ(TakeCalls(),
            "InitUtils.registerApp(com.vantel.app.MainActivity,wx0123456789abcdef)\n"
            "InitUtils.checkInstalled()\nInitUtils.checkInstalled()");

  FailOn("registerApp");
  EXPECT_THROW(init.RegisterApp("wx0123456789abcdef", ""), jni::JavaException);
}

TEST_F(WeChatTest, LoginAnswersAreRaisedOnTheMainThread) {
  PlatformAndroidWxLogin login;
  login.OnInitFailEvent = [this] { Heard("init failed"); };
  login.OnNotInstalledEvent = [this] { Heard("not installed"); };
  login.OnLoginEvent = [this](const std::string& errCode, const std::string& code) {
    Heard("login " + errCode + " " + code);
  };
  login.WxLogin();
  EXPECT_EQ(TakeCalls(), "LoginUtils.login([interface com.vantel.wechat.login.WXLoginCallback])");

  jni::Class& utils = jni::FindClass("com.vantel.wechat.login.LoginUtils");
  CallStatic<void>(utils, "fireInitFail");
  CallStatic<void>(utils, "fireNotInstalled");
  // The error code arrives as an integer and is raised as text, so -2 becomes "-2". The Chinese
  // suffix checks the conversion of the code string.
  const std::string code = std::string(markers::kWeChatCode) + "授权码";
  CallStatic<void>(utils, "fireLogin", std::int32_t{-2}, code);
  EXPECT_TRUE(events_.empty()) << "raised before the main thread ran";
  Frames(1);
  // The three answers were queued before the frame and are raised in the order they were fired.
  EXPECT_EQ(events_,
            (std::vector<std::string>{"init failed", "not installed", "login -2 " + code}));
  EXPECT_EQ(threads_, std::vector<std::thread::id>(3, mainThread_));
}

TEST_F(WeChatTest, ALoginEventThatThrowsIsLoggedAndTheSdkLogGoesStraightToTheLog) {
  LogCapture log;
  PlatformAndroidWxLogin login;
  // Each handler throws its own letter, so the log shows which event each message came from.
  login.OnInitFailEvent = [] { throw std::runtime_error("a"); };
  login.OnNotInstalledEvent = [] { throw std::runtime_error("b"); };
  login.OnLoginEvent = [](const std::string&, const std::string&) {
    throw std::runtime_error("c");
  };
  login.WxLogin();
  jni::Class& utils = jni::FindClass("com.vantel.wechat.login.LoginUtils");
  CallStatic<void>(utils, "fireInitFail");
  CallStatic<void>(utils, "fireNotInstalled");
  CallStatic<void>(utils, "fireLogin", std::int32_t{0}, "x");
  CallStatic<void>(utils, "fireLog", "sdk says");
  // Compared before a frame has run, which proves that the SDK's line is not queued like the
  // events.
  EXPECT_EQ(Logged(log, "OnWeChatSDK_Android:"),
            std::vector<std::string>{"OnWeChatSDK_Android:sdk says"});

  Frames(1);
  // One frame yields all three lines, so an exception in one handler does not stop the handlers
  // after it.
  EXPECT_EQ(Logged(log, "wechat login Android"),
            (std::vector<std::string>{"wechat login Android OnInitFail:  a",
                                      "wechat login Android OnNotInstalled:  b",
                                      "wechat login Android OnLogin:  c"}));
}

TEST_F(WeChatTest, ShareRegistersItsCallbackPassesTheCardAndHearsTheEndOnTheMainThread) {
  LogCapture log;
  PlatformAndroidShareImpl share;
  // Init has not run yet, so the share is refused with a logic_error. The calls compared below
  // begin with the registration, which shows that the refused share never reached Java.
  EXPECT_THROW(share.ShareMiniProgram("", "", "", false, 0, "", "", ""), std::logic_error);

  share.OnShareEnd = [this](const std::string& packageName) { Heard("end " + packageName); };
  share.Init();
  share.ShareMiniProgram("https://h5.example/p", "gh_abc", "pages/index?id=1", true, 2, "标题",
                         "描述", "/data/ShareTemp/00000000-0000-0000-0000-000000000000");
  // Registration comes first and the card's eight arguments follow in the order given, the flag
  // and the number being passed as their own types.
  EXPECT_EQ(TakeCalls(),
            "ShareUtils.registerShareCallBack([interface com.vantel.wechat.share.ShareCallBack])\n"
            "ShareUtils.ShareMiniProgram(https://h5.example/p,gh_abc,pages/index?id=1,true,2,标题,"
            "描述,/data/ShareTemp/00000000-0000-0000-0000-000000000000)");

  jni::Class& utils = jni::FindClass("com.vantel.wechat.share.ShareUtils");
  CallStatic<void>(utils, "fireShareEnd", "com.tencent.mm");
  CallStatic<void>(utils, "fireLog", "shared");
  // The share's end is still waiting for the main thread, while the log line fired after it is
  // already written.
  EXPECT_TRUE(events_.empty());
  EXPECT_EQ(Logged(log, "OnShareWeChatSDK_Android:"),
            std::vector<std::string>{"OnShareWeChatSDK_Android:shared"});
  Frames(1);
  EXPECT_EQ(events_, std::vector<std::string>{"end com.tencent.mm"});
  EXPECT_EQ(threads_, std::vector<std::thread::id>{mainThread_});

  // Unset, the end is dropped.
  share.OnShareEnd = nullptr;
  // The Java callback stays registered, so this end still arrives. The count of one shows that it
  // was dropped without a call.
  CallStatic<void>(utils, "fireShareEnd", "com.tencent.mm");
  Frames(1);
  EXPECT_EQ(events_.size(), 1u);
}

}  // namespace
}  // namespace merolin::platform::android::wechat
