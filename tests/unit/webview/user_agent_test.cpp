/*
 * Checks the user agent text composed for each platform from one set of inputs, along with the two
 * helpers that shape its parts. CommentText reduces device strings to printable ASCII that cannot
 * end the parenthesised comment early, and GeneralNumber prints the battery level, size and ratio.
 * The tests start from Inputs() and change single fields, so an edit to those values also changes
 * the expected texts.
 */
#include "webview/user_agent.h"

#include <gtest/gtest.h>

#include "framework/general_number.h"

namespace {

using namespace merolin::webview;
using merolin::platform::NetworkReachability;
using merolin::platform::RuntimePlatform;
using ravix::GeneralNumber;

// 1536 by 2048 pixels at 256 dpi gives the 10 inches in the Android text, and 2048 / 1536 prints
// as 1.333333.
UserAgentInputs Inputs(RuntimePlatform platform) {
  UserAgentInputs in;
  in.platform = platform;
  in.defaultUserAgent = "Mozilla/5.0 (X)";
  in.deviceModel = "Model 7";
  in.deviceName = "Desk";
  in.operatingSystem = "OS 14";
  in.processorType = "ARM64";
  in.batteryLevel = 0.5f;
  in.env = "qa";
  in.buildNum = 42;
  in.channel = "store1";
  in.reachability = NetworkReachability::ReachableViaLocalAreaNetwork;
  in.metrics = {1536, 2048, 256, 256};
  in.deviceType = ENUMHERE::Tablet;
  in.aspectRatio = 2048.0f / 1536.0f;
  return in;
}

TEST(UserAgentTest, EachPlatformHasItsOwnFormat) {
  struct Case {
    RuntimePlatform platform;
    const char* text;
    const char* prefix;
  };
  // The iPhone text says channel:appstore whatever the input channel is, and has two spaces before
  // NetType where the review mark would stand. The OSX texts carry neither channel nor pad/phone
  // word. Linux and the Windows editor get an empty text and prefix.
  for (const Case& c : {
           Case{RuntimePlatform::Android,
                "Mozilla/5.0 (X)(width:1536 height:2048 xdpi 256 ydpi 256 deviceType: Tablet "
                "SizeInInches:10 aspectRatio:1.333333 pad Model 7 Desk OS 14 ARM64 battery:0.5 "
                "merolin env:qa channel:store1 buildID:42 NetType:wifi)",
                "Android Final UserAgent: "},
           Case{RuntimePlatform::IPhonePlayer,
                "Mozilla/5.0 (X)(pad Model 7 Desk OS 14 ARM64 battery:0.5 merolin env:qa "
                "channel:appstore buildID:42  NetType:wifi)",
                "iOS IPhonePlayer Final UserAgent: "},
           Case{RuntimePlatform::OSXPlayer,
                "Mozilla/5.0 (X)(Model 7 Desk OS 14 ARM64 battery:0.5 AppleWebKit/537.36 merolin "
                "env:qa buildID:42 NetType:wifi)",
                "iOS OSXPlayer Final UserAgent: "},
           Case{RuntimePlatform::OSXEditor,
                "Mozilla/5.0 (X)(Model 7 Desk OS 14 ARM64 battery:0.5 AppleWebKit/537.36 merolin "
                "env:qa buildID:42 NetType:wifi)",
                "iOS OSXEditor Final UserAgent: "},
           Case{RuntimePlatform::LinuxPlayer, "", ""},
           Case{RuntimePlatform::WindowsEditor, "", ""},
       }) {
    SCOPED_TRACE(std::string(ToString(c.platform)));
    auto agent = ComposeUserAgent(Inputs(c.platform));
    EXPECT_EQ(agent.text, c.text);
    EXPECT_EQ(agent.logPrefix, c.prefix);
  }
}

TEST(UserAgentTest, WithoutAConfigurationEnvAndBuildAreEmptyAndOfflineSaysNone) {
  auto in = Inputs(RuntimePlatform::Android);
  in.env.reset();
  in.buildNum.reset();
  in.reachability = NetworkReachability::NotReachable;
  in.batteryLevel = -1;
  in.deviceType = ENUMHERE::Phone;
  in.isInReview = true;
  auto text = ComposeUserAgent(in).text;
  // isInReview is set here too, yet the Android text shows no mark; only the iPhone text below
  // does.
  EXPECT_NE(text.find(" battery:-1 merolin env: channel:store1 buildID: NetType:none"),
            std::string::npos)
      << text;
  EXPECT_NE(text.find("deviceType: Phone"), std::string::npos);
  in.platform = RuntimePlatform::IPhonePlayer;
  EXPECT_NE(ComposeUserAgent(in).text.find("channel:appstore buildID: inReview NetType:none"),
            std::string::npos);
  in.reachability = NetworkReachability::ReachableViaCarrierDataNetwork;
  EXPECT_TRUE(ComposeUserAgent(in).text.ends_with("NetType:4G)"));
}

// Each character that is not allowed becomes one underscore: a valid UTF-8 sequence counts once
// however many bytes it has, a stray byte counts by itself. Parentheses and backslashes are
// replaced as well, since they delimit and escape comments in a User-Agent header. The explicit
// length 12 keeps the embedded NUL from cutting the string short.
TEST(UserAgentTest, DeviceTextIsOneCommentOfPrintableAscii) {
  struct {
    std::string value;
    std::string sent;
  } cases[] = {
      {"Zo\u00eb\u2019s iPhone", "Zo__s iPhone"},
      {"\u738b\u7684 iPad \U0001F600", "__ iPad _"},
      {"line\r\nX-Injected: 1", "line__X-Injected: 1"},
      {std::string("tab\tnul\0del\x7f", 12), "tab_nul_del_"},
      {"stray \x80\xff bytes", "stray __ bytes"},
      {"Intel(R) Core(TM) i7 \\ x", "Intel_R_ Core_TM_ i7 _ x"},
      {"Plain ASCII 1.0; ok/2, a:b?", "Plain ASCII 1.0; ok/2, a:b?"},
  };
  for (const auto& c : cases) EXPECT_EQ(CommentText(c.value), c.sent) << c.value;
  for (auto platform : {RuntimePlatform::Android, RuntimePlatform::IPhonePlayer,
                        RuntimePlatform::OSXPlayer, RuntimePlatform::OSXEditor}) {
    auto in = Inputs(platform);
    in.deviceName = "Zo\u00eb\u2019s)\n";
    // With no default agent, kLeadProduct takes its place, so the header still starts with a
    // product and not with a comment.
    in.defaultUserAgent.clear();
    auto text = ComposeUserAgent(in).text;
    EXPECT_TRUE(text.starts_with(std::string(kLeadProduct) + "(")) << text;
    EXPECT_TRUE(text.ends_with(")")) << text;
    // The four underscores stand for ë, the curly apostrophe, the closing parenthesis and the
    // newline.
    EXPECT_NE(text.find(" Zo__s__ OS 14 "), std::string::npos) << text;
  }
}

TEST(UserAgentTest, NumbersUseTheGeneralFormat) {
  // At most seven significant digits are kept, for doubles too: 12345678 rounds to 1.234568E+07.
  // Exponents have a sign and at least two digits.
  EXPECT_EQ(GeneralNumber(1.0f / 3.0f), "0.3333333");
  EXPECT_EQ(GeneralNumber(12345678.0), "1.234568E+07");
  EXPECT_EQ(GeneralNumber(0.00001), "1E-05");
  EXPECT_EQ(GeneralNumber(2.25), "2.25");
  EXPECT_EQ(GeneralNumber(0.5f), "0.5");
}

}  // namespace
