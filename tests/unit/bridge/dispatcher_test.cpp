#include "bridge/dispatcher.h"

#include <gtest/gtest.h>

#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "bridge/handler.h"
#include "bridge/redaction.h"
#include "merolin/version.h"
#include "platform/log/app_log.h"
#include "support/recording_web_view.h"
#include "support/temp_data_dir.h"

namespace {

using namespace merolin::bridge;
using merolin::platform::LogCapture;
using merolin::platform::LogLevel;
using merolin::testing::RecordingWebView;

class DispatcherTest : public ::testing::Test {
 protected:
  void SetUp() override {
    webView_.Init(
        {.message = [this](const std::string& msg) { dispatcher_.Dispatch(&webView_, msg); }});
  }

  // Sends `msg`, then a valid request, and returns the scripts the pair produced.
  std::vector<std::string> ThenGetVersion(const std::string& msg) {
    webView_.Clear();
    webView_.PagePosts(msg);
    webView_.PagePosts(R"({"method":"NativeGetVersion","id":99})");
    return webView_.scripts();
  }

  LogCapture log_;
  RecordingWebView webView_;
  Dispatcher dispatcher_;
};

TEST_F(DispatcherTest, RequestIsRoutedByMethodAndAnsweredWithItsId) {
  webView_.PagePosts(R"({"method":"NativeGetVersion","id":12,"extra":[1,{"x":2}]})");
  ASSERT_EQ(webView_.scripts().size(), 1u);
  EXPECT_EQ(webView_.scripts()[0], "window.NativeGetVersion12(\"" MEROLIN_VERSION "\")");
  EXPECT_TRUE(log_.Contains(LogLevel::Debug, "msg received json:{\"method\":\"NativeGetVersion\""));
}

TEST_F(DispatcherTest, NonJsonMessagesAreLoggedAndIgnored) {
  for (const char* msg : {"hello", "", "ua=Mozilla/5.0", " {\"method\":\"NativeGetVersion\"}"}) {
    SCOPED_TRACE(msg);
    auto scripts = ThenGetVersion(msg);
    ASSERT_EQ(scripts.size(), 1u);
    EXPECT_EQ(scripts[0].rfind("window.NativeGetVersion99(", 0), 0u);
    EXPECT_TRUE(log_.Contains(LogLevel::Debug, std::string("msg received not json:") + msg));
  }
}

TEST_F(DispatcherTest, FailedMessagesAnswerNothingAndTheNextOneIsAnswered) {
  struct Case {
    const char* msg;
    const char* logged;
  };
  for (const Case& c : {Case{R"({"method":"NativeNoSuch","id":5})", "还未实现的处理器NativeNoSuch"},
                        Case{R"({"id":5})", "还未实现的处理器"},
                        Case{R"({"method":"","id":5})", "还未实现的处理器"},
                        Case{R"({"method":"NativeGetVersion","id":)", "not valid JSON"},
                        Case{R"({"method":"NativeGetVersion","id":"five"})", "field 'id'"},
                        Case{R"({"method":["NativeGetVersion"],"id":1})", "field 'method'"}}) {
    SCOPED_TRACE(c.msg);
    auto scripts = ThenGetVersion(c.msg);
    ASSERT_EQ(scripts.size(), 1u);
    EXPECT_EQ(scripts[0].rfind("window.NativeGetVersion99(", 0), 0u);
    EXPECT_TRUE(log_.Contains(LogLevel::Error, c.logged));
  }
}

TEST_F(DispatcherTest, MissingIdIsAnsweredAsIdZero) {
  webView_.PagePosts(R"({"method":"NativeGetVersion"})");
  ASSERT_EQ(webView_.scripts().size(), 1u);
  EXPECT_EQ(webView_.scripts()[0].rfind("window.NativeGetVersion0(", 0), 0u);
}

TEST_F(DispatcherTest, HostileInputIsAFailureOrAConversionNeverACrash) {
  std::string big = R"({"method":"NativeStorageSet","id":1,"key":"big","value":")" +
                    std::string(1 << 20, 'x') + "\"}";
  auto scripts = ThenGetVersion(big);
  ASSERT_EQ(scripts.size(), 2u);
  EXPECT_EQ(scripts[0], "if(window.NativeStorageSet1)window.NativeStorageSet1()");

  std::string deep = R"({"method":"NativeGetVersion","id":1,"x":)" + std::string(100'000, '[') +
                     std::string(100'000, ']') + "}";
  EXPECT_EQ(ThenGetVersion(deep).size(), 1u);
  std::string deepConfig = R"({"method":"NativeSetConfig","asr":)" + std::string(100'000, '{');
  EXPECT_EQ(ThenGetVersion(deepConfig).size(), 1u);
  EXPECT_EQ(ThenGetVersion("{\"method\":\"NativeGetVersion\",\"id\":1,\"x\":\"\xc3\x28\"}").size(),
            1u);
  EXPECT_EQ(ThenGetVersion("{\"method\":\"Native\xff\",\"id\":1}").size(), 1u);

  // A number where text is declared is read as its decimal text.
  scripts = ThenGetVersion(R"({"method":"NativeStorageSet","id":2,"key":7,"value":1.25})");
  ASSERT_EQ(scripts.size(), 2u);
  scripts = ThenGetVersion(R"({"method":"NativeStorageGet","id":3,"key":"7"})");
  EXPECT_EQ(scripts[0], R"(window.NativeStorageGet3("1.25"))");
}

TEST(HandlerRegistryTest, EveryMethodHasOneHandlerAndUnknownNamesAreRefused) {
  auto& registry = Handler::Instance();
  for (const char* method :
       {"NativeStorageGet", "NativeStorageSet", "NativeStorageRemove", "NativeStorageClear",
        "NativeGetVersion", "NativeGetDeviceId", "NativeGetClipBoard", "NativeOpenURL"}) {
    EXPECT_NO_THROW(registry.Query(method)) << method;
    EXPECT_EQ(&registry.Query(method), &registry.Query(method));
  }
  try {
    registry.Query("NativeNoSuch");
    FAIL() << "found";
  } catch (const std::runtime_error& error) {
    EXPECT_STREQ(error.what(), "还未实现的处理器NativeNoSuch");
  }
}

class NullHandler : public BaseHandler {
 public:
  void HandleAsync(merolin::platform::WebViewObject*, const std::string&) override {}
};

TEST(HandlerRegistryTest, SecondHandlerUnderTheSameNameIsRefused) {
  auto make = []() -> std::unique_ptr<BaseHandler> { return std::make_unique<NullHandler>(); };
  std::vector<HandlerRegistration> registrations{{"Same", make}, {"Other", make}, {"Same", make}};
  EXPECT_THROW(Handler{registrations}, std::logic_error);
}

TEST(RedactionTest, CredentialsOfConfigMessagesNeverReachTheLog) {
  const std::string config =
      R"({"method":"NativeSetConfig","id":1,"asr":{"appid":"A1","secretId":"S1","secretKey":"K1","delayTime":800},"tts":{"appid":"A2","Authorization":"Bearer T2"}})";
  EXPECT_EQ(
      RedactCredentials(config),
      R"({"method":"NativeSetConfig","id":1,"asr":{"appid":"***","secretId":"***","secretKey":"***","delayTime":800},"tts":{"appid":"***","Authorization":"***"}})");
  EXPECT_EQ(RedactCredentials(R"({"method":"NativeSetConfig","tts":"T3"})"),
            R"({"method":"NativeSetConfig","tts":"***"})");
  EXPECT_EQ(RedactCredentials(R"({"method":"NativeSetConfig","asr":{"secretKey":"K4")"),
            "(unreadable NativeSetConfig message)");
  const std::string other = R"({"method":"NativeStorageSet","key":"k","value":"NativeSetConfig"})";
  EXPECT_EQ(RedactCredentials(other), other);

  LogCapture log;
  RecordingWebView webView;
  Dispatcher().Dispatch(&webView, config);
  for (const auto& entry : log.Entries()) {
    for (const char* secret : {"S1", "K1", "A2", "T2", "A1"}) {
      EXPECT_EQ(entry.text.find(secret), std::string::npos) << entry.text;
    }
  }
}

}  // namespace
