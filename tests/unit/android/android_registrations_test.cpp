/*
 * Checks which services the app's start-up binding registers, with and without Android as the
 * platform. A test sets the platform, calls InitWhenAndroid and resolves services from the
 * process-wide DependencyResolver. The resolver, the settings and the platform are shared by the
 * whole process, so the fixture clears or resets them around the tests.
 */
#include <gtest/gtest.h>

#include "app/android/android_services.h"
#include "framework/dependency_resolver.h"
#include "platform/android/android_device.h"
#include "platform/android/android_device_identifier.h"
#include "platform/android/android_microphone_permission.h"
#include "platform/android/android_native_popup.h"
#include "platform/android/android_open_setting.h"
#include "platform/android/android_push.h"
#include "platform/android/native_share_android.h"
#include "platform/android/one_key_login_android.h"
#include "platform/android/wechat_android.h"
#include "platform/runtime/main_thread.h"
#include "platform/runtime/runtime_platform.h"
#include "platform/settings/settings.h"
#include "services/native_share.h"

namespace merolin::app::android {
namespace {

namespace droid = platform::android;
using platform::Application;
using platform::RuntimePlatform;
using ravix::DependencyResolver;

class AndroidRegistrationsTest : public ::testing::Test {
 protected:
  // Settings go in before a test runs InitWhenAndroid, and the resolver starts empty, so a binding
  // found later was made by the test itself.
  void SetUp() override {
    platform::MainThread::Install();
    platform::Settings::Install(platform::Settings{});
    DependencyResolver::Clear();
  }
  // Leaves LinuxPlayer behind, so that a later test in this process doesn't start with Android
  // selected.
  void TearDown() override {
    DependencyResolver::Clear();
    Application::SetPlatform(RuntimePlatform::LinuxPlayer);
  }

  // Checks the object's dynamic type, which a binding to another implementation of the same
  // interface would fail. A service that isn't bound resolves to null, the cast of null is null
  // too, and so the same check and message cover both cases.
  template <class Interface, class Implementation>
  static void ExpectBound() {
    auto service = DependencyResolver::Resolve<Interface>();
    EXPECT_NE(dynamic_cast<Implementation*>(service.get()), nullptr)
        << typeid(Interface).name() << " is not bound to " << typeid(Implementation).name();
  }
};

TEST_F(AndroidRegistrationsTest, OtherPlatformsBindNothing) {
  Application::SetPlatform(RuntimePlatform::LinuxPlayer);
  EXPECT_FALSE(InitWhenAndroid());
  // Two services stand for the whole set; the false result alone wouldn't show that nothing had
  // been registered before the return.
  EXPECT_EQ(DependencyResolver::Resolve<services::IPush>(), nullptr);
  EXPECT_EQ(DependencyResolver::Resolve<services::IDeviceSource>(), nullptr);
}

TEST_F(AndroidRegistrationsTest, AndroidBindsEachServiceToItsImplementation) {
  Application::SetPlatform(RuntimePlatform::Android);
  ASSERT_TRUE(InitWhenAndroid());
  ExpectBound<services::IOpenSetting, droid::PlatformAndroidOpenSettingImpl>();
  ExpectBound<services::INativeShare, droid::PlatformAndroidShareImpl>();
  ExpectBound<services::IWeChatInit, droid::wechat::PlatformAndroidWeChatInit>();
  ExpectBound<services::IWXLogin, droid::wechat::PlatformAndroidWxLogin>();
  ExpectBound<services::IWxShare, droid::wechat::PlatformAndroidShareImpl>();
  ExpectBound<services::IPush, droid::PlatformAndroidPush>();
  ExpectBound<services::IOneKeyLoginService, droid::AndroidOneKeyLoginService>();
  ExpectBound<platform::INativePopup, droid::PlatformAndroidNativePopupImpl>();
  ExpectBound<services::IDeviceSource, droid::AndroidDeviceSource>();
  ExpectBound<services::ISplashScreen, droid::AndroidSplashScreen>();
  ExpectBound<services::IDeviceIdentifier, droid::OAIDUtils>();
  ExpectBound<services::IMicrophonePermission, droid::PermissionHelper>();
  // Type bindings are made once and kept.
  EXPECT_EQ(DependencyResolver::Resolve<services::IPush>(),
            DependencyResolver::Resolve<services::IPush>());
}

}  // namespace
}  // namespace merolin::app::android
