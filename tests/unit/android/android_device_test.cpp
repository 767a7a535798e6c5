#include "platform/android/android_device.h"

#include <gtest/gtest.h>

#include "android/companion_fixture.h"
#include "platform/android/jni_call.h"
#include "platform/android/jni_error.h"
#include "platform/settings/settings.h"

namespace merolin::platform::android {
namespace {

class AndroidDeviceTest : public test::StandInTest {
 protected:
  ~AndroidDeviceTest() override { SetDisplay(2048, 1536, 256, 256); }

  static void SetDisplay(int width, int height, float xdpi, float ydpi) {
    jni::CallStatic<void>(jni::FindClass("android.view.Display"), "set", width, height, xdpi, ydpi);
  }
  // Changes one class name and leaves the other settings at their defaults. Nothing needs undoing,
  // as the next StandInTest constructor installs the defaults again.
  static void Rename(std::string Settings::*field, const std::string& name) {
    Settings settings;
    settings.*field = name;
    Settings::Install(settings);
  }
};

TEST_F(AndroidDeviceTest, TheDisplayIsMeasuredAfreshOnEveryAsk) {
  AndroidDeviceSource source;
  const struct {
    int width, height;
    float xdpi, ydpi;
  } displays[] = {{2048, 1536, 256, 256}, {1080, 2400, 401.5f, 402.25f}};
  for (const auto& display : displays) {
    SetDisplay(display.width, display.height, display.xdpi, display.ydpi);
    auto metrics = source.GetDisplayMetrics();
    EXPECT_EQ(metrics.widthPixels, display.width);
    EXPECT_EQ(metrics.heightPixels, display.height);
    EXPECT_EQ(metrics.xdpi, display.xdpi);
    EXPECT_EQ(metrics.ydpi, display.ydpi);
    EXPECT_EQ(TakeCalls(), "Display.getMetrics(android.util.DisplayMetrics)");
  }
}

TEST_F(AndroidDeviceTest, FactsComeFromTheBuildAndTheDisplay) {
  auto facts = AndroidDeviceSource().Facts();
  EXPECT_EQ(facts.deviceModel, "Vantel Tab 10");
  EXPECT_EQ(facts.deviceName, "tab10");
  EXPECT_EQ(facts.operatingSystem, "Android OS 13 / API-33");
  EXPECT_EQ(facts.processorType, "arm64-v8a");
  EXPECT_EQ(facts.batteryLevel, -1);
  EXPECT_EQ(facts.systemWidth, 2048);
  EXPECT_EQ(facts.screenHeight, 1536);
}

TEST_F(AndroidDeviceTest, TheUserAgentIsTheWebViewClassesAndItsClassComesFromTheSettings) {
  EXPECT_TRUE(AndroidDeviceSource().GetUserAgent().starts_with("Mozilla/5.0 (Linux; Android 13;"));
  EXPECT_EQ(TakeCalls(), "WebViewUserAgent.getUserAgent(com.vantel.app.MainActivity)");

  Rename(&Settings::androidUserAgentClass, "com.vantel.webview.Missing");
  try {
    AndroidDeviceSource().GetUserAgent();
    FAIL() << "a missing user agent class answered";
  } catch (const jni::JavaException& error) {
    EXPECT_EQ(error.class_name(), "java.lang.ClassNotFoundException");
  }
}

TEST_F(AndroidDeviceTest, TheSplashIsHiddenThroughItsInstanceAndAMissingClassSkipsIt) {
  AndroidSplashScreen splash;
  splash.HideSplash();
  EXPECT_EQ(TakeCalls(), "SplashScreen.getInstance()\nSplashScreen.onHideSplash()");

  FailOn("onHideSplash");
  EXPECT_THROW(splash.HideSplash(), jni::JavaException);
  // Disarms the failure; the take after it drops the calls logged by the throwing attempt, so that
  // the empty log expected at the end speaks for the missing class alone.
  FailOn("");
  TakeCalls();

  Rename(&Settings::androidSplashClass, "com.vantel.app.NoSplash");
  EXPECT_NO_THROW(splash.HideSplash());
  EXPECT_EQ(TakeCalls(), "");
}

}  // namespace
}  // namespace merolin::platform::android
