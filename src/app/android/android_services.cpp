/*
 * Binds the Android implementations of the app's service interfaces in DependencyResolver, from
 * which other code later fetches them by interface. InitWhenAndroid is the single entry: it checks
 * the runtime platform, then runs each module's Init in turn. Some bindings name just the
 * implementing type, while others hand over an object built on the spot, so those constructors run
 * during this call.
 */
#include "app/android/android_services.h"

#include <memory>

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
#include "platform/runtime/runtime_platform.h"
#include "services/native_share.h"

namespace merolin::app::android {

namespace droid = platform::android;
using ravix::DependencyResolver;

void SettingServices::Init() {
  DependencyResolver::Register<services::IOpenSetting, droid::PlatformAndroidOpenSettingImpl>();
}

void ShareService::Init() {
  DependencyResolver::Register<services::INativeShare>(
      std::make_shared<droid::PlatformAndroidShareImpl>());
}

// The three WeChat interfaces get separate objects. The share class here is the one in the wechat
// namespace; ShareService binds a different class of the same name from droid, so the qualifier
// decides which one is used.
void WxService::Init() {
  DependencyResolver::Register<services::IWeChatInit>(
      std::make_shared<droid::wechat::PlatformAndroidWeChatInit>());
  DependencyResolver::Register<services::IWXLogin>(
      std::make_shared<droid::wechat::PlatformAndroidWxLogin>());
  DependencyResolver::Register<services::IWxShare>(
      std::make_shared<droid::wechat::PlatformAndroidShareImpl>());
}

void PushService::Init() {
  DependencyResolver::Register<services::IPush, droid::PlatformAndroidPush>();
}

void OneKeyLoginService::Init() {
  DependencyResolver::Register<services::IOneKeyLoginService, droid::AndroidOneKeyLoginService>();
}

void NativeService::Init() {
  DependencyResolver::Register<platform::INativePopup>(
      std::make_shared<droid::PlatformAndroidNativePopupImpl>());
}

void DeviceService::Init() {
  DependencyResolver::Register<services::IDeviceSource, droid::AndroidDeviceSource>();
  DependencyResolver::Register<services::ISplashScreen, droid::AndroidSplashScreen>();
  DependencyResolver::Register<services::IDeviceIdentifier, droid::OAIDUtils>();
  DependencyResolver::Register<services::IMicrophonePermission, droid::PermissionHelper>();
}

// The platform test comes first, so on any other platform nothing is constructed or bound here.
// Callers that resolve these interfaces must then cope with an empty result, as Main does for push
// and one-key login.
bool InitWhenAndroid() {
  if (platform::Application::platform() != platform::RuntimePlatform::Android) return false;
  SettingServices::Init();
  ShareService::Init();
  WxService::Init();
  PushService::Init();
  OneKeyLoginService::Init();
  NativeService::Init();
  DeviceService::Init();
  return true;
}

}  // namespace merolin::app::android
