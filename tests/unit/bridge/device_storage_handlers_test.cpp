/*
 * Drives the storage, version, device id, clipboard and URL handlers as a page does: JSON goes in
 * through a RecordingWebView, a Dispatcher runs the handler, and the script sent back is compared
 * as exact text. Preferences, Clipboard, CrashReporter and UrlOpener are shared by the whole
 * process, so the fixture empties Preferences and the tests set whatever other state they depend
 * on. Scripts are read right after posting, so these handlers must answer before the post returns.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "bridge/dispatcher.h"
#include "merolin/version.h"
#include "platform/log/app_log.h"
#include "platform/prefs/preferences.h"
#include "platform/system/clipboard.h"
#include "platform/system/crash_reporter.h"
#include "platform/system/system_info.h"
#include "platform/system/url_opener.h"
#include "support/recording_web_view.h"
#include "support/secret_markers.h"
#include "support/temp_data_dir.h"

namespace {

namespace markers = merolin::testing::markers;

using namespace merolin::bridge;
using namespace merolin::platform;
using merolin::testing::RecordingWebView;

class HandlersTest : public ::testing::Test {
 protected:
  void SetUp() override {
    Preferences::Instance().DeleteAll();
    // Each message gets a new Dispatcher, so nothing can carry over between posts inside it.
    webView_.Init(
        {.message = [this](const std::string& msg) { Dispatcher().Dispatch(&webView_, msg); }});
  }

  // Posts `msg` and returns the one script it produced, or "" for none.
  std::string Post(const std::string& msg) {
    // Without the clearing, scripts()[0] could be the answer to an earlier message.
    webView_.Clear();
    webView_.PagePosts(msg);
    EXPECT_LE(webView_.scripts().size(), 1u);
    return webView_.scripts().empty() ? "" : webView_.scripts()[0];
  }

  // The key is pasted into the JSON unescaped, so it must hold no quotes or backslashes.
  std::string Get(const std::string& key, int id) {
    return Post(R"({"method":"NativeStorageGet","id":)" + std::to_string(id) + R"(,"key":")" + key +
                "\"}");
  }

  RecordingWebView webView_;
};

TEST_F(HandlersTest, StorageSetGetRemoveClear) {
  EXPECT_EQ(Get("k", 1), R"(window.NativeStorageGet1(""))");
  // The answer to a set first checks that the page has the callback, so a page that defined none
  // gets no script error. A get calls its callback without that check.
  EXPECT_EQ(Post(R"({"method":"NativeStorageSet","id":2,"key":"k","value":"v1"})"),
            "if(window.NativeStorageSet2)window.NativeStorageSet2()");
  Post(R"({"method":"NativeStorageSet","id":3,"key":"other","value":"v2"})");
  EXPECT_EQ(Get("k", 4), R"(window.NativeStorageGet4("v1"))");
  EXPECT_EQ(Post(R"({"method":"NativeStorageRemove","id":5,"key":"k"})"), "");
  EXPECT_EQ(Get("k", 6), R"(window.NativeStorageGet6(""))");
  EXPECT_EQ(Get("other", 7), R"(window.NativeStorageGet7("v2"))");
  // Written straight to Preferences and not by the page, to show that a clear removes such keys
  // too.
  Preferences::Instance().SetString("__cache_token__", markers::kPushToken);
  EXPECT_EQ(Post(R"({"method":"NativeStorageClear","id":8})"), "");
  EXPECT_EQ(Get("other", 9), R"(window.NativeStorageGet9(""))");
  EXPECT_FALSE(Preferences::Instance().HasKey("__cache_token__"));
}

TEST_F(HandlersTest, StoredTextWithQuotesAndLineBreaksReachesThePageUnchanged) {
  // The bytes e2 80 a8 are U+2028, a line separator that older JavaScript engines reject inside a
  // string literal. The script therefore has to carry it as an escape, while the Chinese
  // characters pass through as they are.
  const std::string value = "say \"hi\"\nline2\r\n\\end\xe2\x80\xa8中文";
  Post(
      R"({"method":"NativeStorageSet","id":1,"key":"q","value":"say \"hi\"\nline2\r\n\\end\u2028中文"})");
  EXPECT_EQ(Preferences::Instance().GetString("q"), value);
  EXPECT_EQ(Get("q", 2),
            "window.NativeStorageGet2(\"say \\\"hi\\\"\\nline2\\r\\n\\\\end\\u2028中文\")");
}

TEST_F(HandlersTest, BackToBackRequestsAreAnsweredEachWithItsOwnId) {
  Preferences::Instance().SetString("a", "1");
  Preferences::Instance().SetString("b", "2");
  webView_.Clear();
  webView_.PagePosts(R"({"method":"NativeStorageGet","id":1,"key":"a"})");
  webView_.PagePosts(R"({"method":"NativeStorageGet","id":2,"key":"b"})");
  EXPECT_EQ(webView_.scripts(), (std::vector<std::string>{R"(window.NativeStorageGet1("1"))",
                                                          R"(window.NativeStorageGet2("2"))"}));
}

TEST_F(HandlersTest, StoringTheUserIdTagsCrashReportsAndOtherKeysDoNot) {
  Post(R"({"method":"NativeStorageSet","id":1,"key":"access_user_id","value":"lower"})");
  // The key is matched with its case, so the lower-case spelling is only stored.
  EXPECT_NE(CrashReporter::Instance().Tag("user_id"), "lower");
  Post(R"({"method":"NativeStorageSet","id":2,"key":"ACCESS_USER_ID","value":"u-42"})");
  EXPECT_EQ(CrashReporter::Instance().Tag("user_id"), "u-42");
  EXPECT_EQ(Preferences::Instance().GetString("ACCESS_USER_ID"), "u-42");
}

TEST_F(HandlersTest, VersionAndDeviceIdAreAnsweredAsText) {
  EXPECT_EQ(Post(R"({"method":"NativeGetVersion","id":3})"),
            "window.NativeGetVersion3(\"" MEROLIN_VERSION "\")");
  // Capturing starts before the id is read, so entries written by that read are searched for the
  // full id as well.
  LogCapture log;
  auto id = SystemInfo::DeviceUniqueIdentifier();
  EXPECT_EQ(Post(R"({"method":"NativeGetDeviceId","id":4})"),
            "window.NativeGetDeviceId4(\"" + id + "\")");
  EXPECT_TRUE(log.Contains(LogLevel::Debug, "DeviceId:" + AppLog::Abbreviated(id)));
  for (const auto& entry : log.Entries()) EXPECT_EQ(entry.text.find(id), std::string::npos);
}

TEST_F(HandlersTest, ClipboardTextIsDeliveredOnce) {
  Clipboard::SetText("a\"b");
  // The answer is JSON placed inside a JavaScript string, so the quote in a"b is escaped twice:
  // once for the JSON and again, with its backslash, for the script.
  EXPECT_EQ(Post(R"({"method":"NativeGetClipBoard","id":1})"),
            R"(window.NativeGetClipBoard1("{\"text\":\"a\\\"b\"}"))");
  // The first read emptied the clipboard; the second is still answered, with empty text.
  EXPECT_EQ(Post(R"({"method":"NativeGetClipBoard","id":2})"),
            R"(window.NativeGetClipBoard2("{\"text\":\"\"}"))");
}

TEST_F(HandlersTest, OpenUrlHeadlessIsLoggedAndAnswersNothing) {
  UrlOpener::SetMode(UrlOpener::Mode::Headless);
  LogCapture log;
  EXPECT_EQ(Post(R"({"method":"NativeOpenURL","id":1,"url":"https://example.invalid/a b"})"), "");
  EXPECT_TRUE(log.Contains(LogLevel::Info, "https://example.invalid/a b"));
}

TEST_F(HandlersTest, OpenUrlOpensOnlyWebAndMailAddresses) {
  UrlOpener::SetMode(UrlOpener::Mode::Headless);
  struct {
    const char* url;
    bool opened;
  } cases[] = {
      {"http://example.invalid/", true},
      {"HTTPS://example.invalid/", true},
      {"mailto:someone@example.invalid", true},
      {"file:///etc/passwd", false},
      {"javascript:alert(1)", false},
      {"smb://example.invalid/share", false},
      {"/relative/path", false},
      {"", false},
  };
  for (const auto& c : cases) {
    // A capture for each case keeps the refusal count from adding up over the loop.
    LogCapture log;
    Post(std::string(R"({"method":"NativeOpenURL","id":1,"url":")") + c.url + "\"}");
    // The empty address would be found in any entry, so the test of its first character makes the
    // left side false for that case.
    EXPECT_EQ(log.Contains(LogLevel::Info, c.url) && *c.url, c.opened) << c.url;
    EXPECT_EQ(log.Count(LogLevel::Error, "NativeOpenURL: refused"), c.opened ? 0u : 1u) << c.url;
  }
}

TEST_F(HandlersTest, WithoutAWebViewTheWorkIsDoneAndNothingIsSent) {
  Clipboard::SetText("gone");
  Dispatcher dispatcher;
  dispatcher.Dispatch(nullptr, R"({"method":"NativeStorageSet","id":1,"key":"k","value":"v"})");
  dispatcher.Dispatch(nullptr, R"({"method":"NativeGetClipBoard","id":2})");
  dispatcher.Dispatch(nullptr, R"({"method":"NativeStorageGet","id":3,"key":"k"})");
  EXPECT_EQ(Preferences::Instance().GetString("k"), "v");
  // The read empties the clipboard even when there is no page to receive the text.
  EXPECT_EQ(Clipboard::GetText(), "");
}

}  // namespace
