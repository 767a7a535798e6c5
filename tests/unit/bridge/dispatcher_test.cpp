/*
 * Checks the way from a page message to a handler: the Dispatcher parses the text, finds the
 * handler by method name and answers under the message's id, or logs the failure and answers
 * nothing. Many cases go through ThenGetVersion, which posts a valid request after the message
 * under test to show that the bridge still works. The handler registry and the masking of
 * credentials are tested directly as well, and the masking also through the log entries a dispatch
 * leaves.
 */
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
#include "support/secret_markers.h"
#include "support/temp_data_dir.h"

namespace {

namespace markers = merolin::testing::markers;

using namespace merolin::bridge;
using merolin::platform::LogCapture;
using merolin::platform::LogLevel;
using merolin::testing::RecordingWebView;

class DispatcherTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // One Dispatcher serves all messages of a test, so anything a failed message left behind in it
    // would show in the next answer.
    webView_.Init(
        {.message = [this](const std::string& msg) { dispatcher_.Dispatch(&webView_, msg); }});
  }

  // Sends `msg`, then a valid request, and returns the scripts the pair produced.
  std::vector<std::string> ThenGetVersion(const std::string& msg) {
    // Id 99 marks the answer to the second message. One script in the result means that `msg` was
    // not answered, two that it was.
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
  auto accepted = dispatcher_.Accepted(R"({"method":"NativeGetVersion","id":12})");
  ASSERT_TRUE(accepted.has_value());
  EXPECT_EQ(accepted->method, "NativeGetVersion");
  EXPECT_EQ(accepted->id, 12);
  EXPECT_FALSE(dispatcher_.Accepted("hello").has_value());
  EXPECT_TRUE(log_.Contains(LogLevel::Debug, "msg received json:{\"method\":\"NativeGetVersion\""));
}

TEST_F(DispatcherTest, NonJsonMessagesAreLoggedAndIgnored) {
  // The last message would parse, but the blank before its brace is enough to have it treated as
  // not JSON.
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
  // A missing and an empty method both end as an unknown handler with no name. An id given as text
  // is converted where it can be: "five" fails as a field, while "-7" becomes a number and is then
  // refused as negative.
  for (const Case& c :
       {Case{R"({"method":"NativeNoSuch","id":5})", "还未实现的处理器NativeNoSuch"},
        Case{R"({"id":5})", "还未实现的处理器"},
        Case{R"({"method":"","id":5})", "还未实现的处理器"},
        Case{R"({"method":"NativeGetVersion","id":)", "not valid JSON"},
        Case{R"({"method":"NativeGetVersion","id":"five"})", "field 'id'"},
        Case{R"({"method":["NativeGetVersion"],"id":1})", "field 'method'"},
        Case{R"({"method":"NativeGetVersion","id":-1})", "negative call id -1"},
        Case{R"({"method":"NativeStorageSet","id":"-7","key":"k"})", "negative call id -7"}}) {
    SCOPED_TRACE(c.msg);
    auto scripts = ThenGetVersion(c.msg);
    ASSERT_EQ(scripts.size(), 1u);
    EXPECT_EQ(scripts[0].rfind("window.NativeGetVersion99(", 0), 0u);
    EXPECT_TRUE(log_.Contains(LogLevel::Error, c.logged));
    // Accepted has to turn down the same messages that Dispatch fails on, unknown methods
    // included.
    EXPECT_FALSE(dispatcher_.Accepted(c.msg).has_value());
  }
}

TEST_F(DispatcherTest, MissingIdIsAnsweredAsIdZero) {
  webView_.PagePosts(R"({"method":"NativeGetVersion"})");
  ASSERT_EQ(webView_.scripts().size(), 1u);
  EXPECT_EQ(webView_.scripts()[0].rfind("window.NativeGetVersion0(", 0), 0u);
}

TEST_F(DispatcherTest, EachMessageIsLoggedOnceAndLongOnesAreCut) {
  const std::string big =
      R"({"method":"NativeStorageGet","id":1,"key":")" + std::string(10 * 1024 * 1024, 'x') + "\"}";
  // The first message takes the JSON path and the second the other one, so both log lines are held
  // to the limit.
  for (const std::string& msg : {big, "not json " + big}) {
    LogCapture log;
    webView_.PagePosts(msg);
    auto entries = log.Entries();
    std::size_t carrying = 0;
    for (const auto& entry : entries) {
      if (entry.text.find("xxxxxxxx") == std::string::npos) continue;
      ++carrying;
      // 1024 bytes of message, at most 22 of "msg received not json:" and 19 for the length mark
      // come to 1065, just under this bound.
      EXPECT_LE(entry.text.size(), 1100u);
      // The length given is that of the whole message, not of the part that was kept.
      EXPECT_TRUE(entry.text.ends_with("…(" + std::to_string(msg.size()) + " bytes)"));
    }
    EXPECT_EQ(carrying, 1u);
  }
}

TEST_F(DispatcherTest, HostileInputIsAFailureOrAConversionNeverACrash) {
  std::string big = R"({"method":"NativeStorageSet","id":1,"key":"big","value":")" +
                    std::string(1 << 20, 'x') + "\"}";
  auto scripts = ThenGetVersion(big);
  // Two scripts: a value of one mebibyte is stored and answered like a short one.
  ASSERT_EQ(scripts.size(), 2u);
  EXPECT_EQ(scripts[0], "if(window.NativeStorageSet1)window.NativeStorageSet1()");

  // The brackets are balanced, so only the depth is unusual. A parser that recursed without a
  // limit could run out of stack here; the single script shows that the message is refused
  // instead.
  std::string deep = R"({"method":"NativeGetVersion","id":1,"x":)" + std::string(100'000, '[') +
                     std::string(100'000, ']') + "}";
  EXPECT_EQ(ThenGetVersion(deep).size(), 1u);
  // The same depth for a configuration message, whose sections are also worked through for
  // masking. This one is never closed.
  std::string deepConfig = R"({"method":"NativeSetConfig","asr":)" + std::string(100'000, '{');
  EXPECT_EQ(ThenGetVersion(deepConfig).size(), 1u);
  // Byte c3 opens a two-byte UTF-8 character, but 28 cannot continue one, so the message is
  // refused. The ff in the next message never occurs in UTF-8 at all.
  EXPECT_EQ(ThenGetVersion("{\"method\":\"NativeGetVersion\",\"id\":1,\"x\":\"\xc3\x28\"}").size(),
            1u);
  EXPECT_EQ(ThenGetVersion("{\"method\":\"Native\xff\",\"id\":1}").size(), 1u);

  // A number where text is declared is read as its decimal text.
  scripts = ThenGetVersion(R"({"method":"NativeStorageSet","id":2,"key":7,"value":1.25})");
  ASSERT_EQ(scripts.size(), 2u);
  // Asking for the key as the text "7" shows that the key was converted too, not only the value.
  scripts = ThenGetVersion(R"({"method":"NativeStorageGet","id":3,"key":"7"})");
  EXPECT_EQ(scripts[0], R"(window.NativeStorageGet3("1.25"))");
}

TEST(HandlerRegistryTest, EveryMethodHasOneHandlerAndUnknownNamesAreRefused) {
  auto& registry = Handler::Instance();
  for (const char* method :
       {"NativeStorageGet", "NativeStorageSet", "NativeStorageRemove", "NativeStorageClear",
        "NativeGetVersion", "NativeGetDeviceId", "NativeGetClipBoard", "NativeOpenURL"}) {
    EXPECT_NO_THROW(registry.Query(method)) << method;
    // Two queries must give the same object: handlers are not created anew for each message.
    EXPECT_EQ(&registry.Query(method), &registry.Query(method));
  }
  try {
    registry.Query("NativeNoSuch");
    FAIL() << "found";
  } catch (const std::runtime_error& error) {
    // The method name is part of the error text, which is what the dispatcher's log entry shows
    // for an unknown method.
    EXPECT_STREQ(error.what(), "还未实现的处理器NativeNoSuch");
  }
}

// Does nothing with a message; the registry test only needs something for its factories to create.
class NullHandler : public BaseHandler {
 public:
  void HandleAsync(merolin::platform::WebViewObject*, const std::string&) override {}
};

TEST(HandlerRegistryTest, SecondHandlerUnderTheSameNameIsRefused) {
  auto make = []() -> std::unique_ptr<BaseHandler> { return std::make_unique<NullHandler>(); };
  // The two equal names are kept apart by another, so comparing neighbours alone would not find
  // them. A duplicate is a logic_error, unlike the runtime_error for a name that a page got wrong.
  std::vector<HandlerRegistration> registrations{{"Same", make}, {"Other", make}, {"Same", make}};
  EXPECT_THROW(Handler{registrations}, std::logic_error);
}

TEST(RedactionTest, CredentialsOfConfigMessagesNeverReachTheLog) {
  const std::string config =
      R"({"method":"NativeSetConfig","id":1,"asr":{"appid":"A1","secretId":")" +
      std::string(markers::kAsrSecretId) + R"(","secretKey":")" + markers::kAsrSecretKey +
      R"(","delayTime":800},"tts":{"appid":"A2","Authorization":"Bearer )" + markers::kTtsToken +
      R"("}})";
  // Inside the sections the credential fields are masked and delayTime keeps its number, so the
  // log still shows the harmless settings.
  EXPECT_EQ(
      RedactCredentials(config),
      R"({"method":"NativeSetConfig","id":1,"asr":{"appid":"***","secretId":"***","secretKey":"***","delayTime":800},"tts":{"appid":"***","Authorization":"***"}})");
  // A section that is plain text and not an object is masked whole.
  EXPECT_EQ(RedactCredentials(R"({"method":"NativeSetConfig","tts":"T3"})"),
            R"({"method":"NativeSetConfig","tts":"***"})");
  // Here the configuration method's name is only a key's value, so nothing is masked.
  const std::string other = R"({"method":"NativeStorageGet","key":"NativeSetConfig"})";
  EXPECT_EQ(RedactCredentials(other), other);
  // A stored value shows only its start and its length.
  EXPECT_EQ(RedactCredentials(
                R"({"method":"NativeStorageSet","id":2,"key":"t","value":"secret-token-1"})"),
            R"x({"method":"NativeStorageSet","id":2,"key":"t","value":"secr…(14 chars)"})x");
  // The method is the one the handler is given, however the page spelled it.
  EXPECT_EQ(RedactCredentials(R"({"method":"NativeSetConfi\u0067","asr":{"appid":"A3"}})"),
            R"({"method":"NativeSetConfig","asr":{"appid":"***"}})");
  EXPECT_EQ(
      RedactCredentials(R"({"method":"NativeStorage\u0053et","key":"t","value":"secret-token-2"})"),
      R"x({"method":"NativeStorageSet","key":"t","value":"secr…(14 chars)"})x");

  LogCapture log;
  RecordingWebView webView;
  // The same message through a real dispatch, so that entries written after the first log line are
  // searched too.
  Dispatcher().Dispatch(&webView, config);
  for (const auto& entry : log.Entries()) {
    for (const char* secret :
         {markers::kAsrSecretId, markers::kAsrSecretKey, "A2", markers::kTtsToken, "A1"}) {
      EXPECT_EQ(entry.text.find(secret), std::string::npos) << entry.text;
    }
  }
}

TEST(RedactionTest, UnparsableMessagesHaveTheirCredentialValuesMasked) {
  struct Case {
    std::string msg;
    std::string logged;
  };
  // Text that does not parse is searched for credential names, ignoring case and underscores:
  // secretkey, SECRET_ID and app_key all match. A quoted value runs to its closing quote, with an
  // escaped quote inside it skipped, or to the end of a message that breaks off. The whole name
  // has to match, so tokenType keeps its 1.
  const Case cases[] = {
      // JSON after a blank: not a bridge message, but read as the JSON it is.
      {R"( {"method":"NativeSetConfig","asr":{"secretId":")" + std::string(markers::kAsrSecretId) +
           R"(","secretKey":")" + markers::kAsrSecretKey + R"("}})",
       R"({"method":"NativeSetConfig","asr":{"secretId":"***","secretKey":"***"}})"},
      {R"({"method":"NativeSetConfig","asr":{"secretKey":"K\"4", "delayTime":8)",
       R"({"method":"NativeSetConfig","asr":{"secretKey":"***", "delayTime":8)"},
      {R"({"method":"NativeSetConfig","tts":{"Authorization" : "Bearer T2)",
       R"({"method":"NativeSetConfig","tts":{"Authorization" : "***)"},
      {"{secretkey: K5, SECRET_ID:S5} 'appKey':'A5' app_key :\"A6\" AppKey:A7;",
       "{secretkey: ***, SECRET_ID:***} 'appKey':'***' app_key :\"***\" AppKey:***;"},
      {R"("{\"token\":\"T7\",\"tokenType\":1}")", R"("{\"token\":\"***\",\"tokenType\":1}")"},
      {"Token:\n\tT8", "Token:\n\t***"},
      {"ua=Mozilla/5.0 (X11; Linux x86_64)", "ua=Mozilla/5.0 (X11; Linux x86_64)"},
      {R"({"mytoken":"T9","token_id":"T10","value":"token"})",
       R"({"mytoken":"T9","token_id":"T10","value":"token"})"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(RedactCredentials(c.msg), c.logged) << c.msg;
  }
  // A message that parses keeps every value outside a configuration's sections.
  const std::string parsed = R"({"method":"NativeOneClickLogin","id":1,"token":"kept"})";
  EXPECT_EQ(RedactCredentials(parsed), parsed);

  LogCapture log;
  RecordingWebView webView;
  Dispatcher().Dispatch(&webView, cases[0].msg);
  // The blank in front sends this message down the path for text that is not JSON, where the log
  // entry needs the same masking. The blank is gone from the entry because the text is printed
  // again from the parsed JSON.
  EXPECT_TRUE(log.Contains(LogLevel::Debug, "msg received not json:" + cases[0].logged));
  for (const auto& entry : log.Entries()) {
    EXPECT_EQ(entry.text.find(markers::kAsrSecretId), std::string::npos) << entry.text;
    EXPECT_EQ(entry.text.find(markers::kAsrSecretKey), std::string::npos) << entry.text;
  }
}

TEST(RedactionTest, LongMessagesAreCutAtACharacterBoundaryWithTheirLength) {
  // Exactly 1024 bytes pass uncut; one more byte brings the cut and the length mark.
  const std::string ascii(1024, 'a');
  EXPECT_EQ(RedactCredentials(ascii), ascii);
  EXPECT_EQ(RedactCredentials(ascii + "b"), ascii + "…(1025 bytes)");
  // A two-byte character across the limit is dropped whole.
  const std::string wide = std::string(1023, 'a') + "é" + std::string(10, 'c');
  // The "é" fills bytes 1024 and 1025, so the cut moves back to 1023. The length is 1023 + 2 + 10
  // = 1035.
  EXPECT_EQ(RedactCredentials(wide), std::string(1023, 'a') + "…(1035 bytes)");
  // The credentials are masked before the cut, so no part of one survives it.
  const std::string config =
      R"({"method":"NativeSetConfig","asr":{"secretKey":")" + std::string(2000, 'K') + "\"}}";
  // Masking shrinks the 2000-letter key to three asterisks, which leaves the text under the limit
  // and without a length mark. Cutting first would have left the beginning of the key without its
  // closing quote.
  EXPECT_EQ(RedactCredentials(config), R"({"method":"NativeSetConfig","asr":{"secretKey":"***"}})");
}

}  // namespace
