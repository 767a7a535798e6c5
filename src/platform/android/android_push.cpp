/*
 * Connects the Java push library to the IPush events. Pushes reach OnReceived by two routes: the
 * library's callback, which posts to the main thread, and polling of GetData, once during Register
 * and again at each regained focus. The constructor installs the callback, so it is in place
 * before Register asks for a token. Callbacks find the service through a shared Link, while the
 * focus watcher holds a plain pointer to it.
 */
#include "platform/android/android_push.h"

#include <utility>
#include <vector>

#include "platform/android/android_utils.h"
#include "platform/android/jni_call.h"
#include "platform/android/one_shot_proxy.h"
#include "platform/log/app_log.h"
#include "platform/runtime/main_thread.h"
#include "platform/runtime/main_thread_context.h"
#include "platform/runtime/scene_object.h"

namespace merolin::platform::android {
namespace {

constexpr char kPushCallback[] = "com.vantel.pushlib.nexosignal.PushCallback";
using Context = jni::Object<"android.content.Context">;

jni::Class& PushManager() { return jni::FindClass("com.vantel.pushlib.PushManager"); }

}  // namespace

// The service as its callbacks see it: cleared when the service goes, both
// on the main thread, so that work posted before finds nothing.
struct PlatformAndroidPush::Link {
  PlatformAndroidPush* ipush = nullptr;
};

// The initialisers depend on the declaration order of the members: callback_ copies link_, and the
// body below needs both callback_ and pushInstance_.
PlatformAndroidPush::PlatformAndroidPush()
    : link_(std::make_shared<Link>(Link{this})),
      // The library's callback: copies the text on Android's thread and
      // raises the matching event on the main thread.
      callback_(kPushCallback,
                [link = link_](std::string_view method,
                               const std::vector<jni::Value>& args) -> jni::Value {
                  // A pointer to the member, not the event itself: the choice is made on the
                  // calling thread, but the event is first read on the main thread. An unknown
                  // method leaves it null and posts nothing.
                  services::IPush::Event services::IPush::*event = nullptr;
                  if (method == "OnTokenComplete") event = &services::IPush::OnTokenComplete;
                  if (method == "OnTokenError") event = &services::IPush::OnTokenError;
                  if (method == "OnReceive") event = &services::IPush::OnReceived;
                  if (event == nullptr) return {};
                  MainThreadContext::Instance().Post([link, event, text = TextArgument(args)] {
                    MEROLIN_ASSERT_MAIN_THREAD();
                    // The service may have been destroyed between the post and this moment.
                    if (link->ipush == nullptr) return;
                    auto& push = *link->ipush;
                    // The handler gets the service and the text; for OnTokenComplete, for example,
                    // the text is the callback's first argument, or empty if that isn't a string.
                    if (push.*event) (push.*event)(push, text);
                  });
                  return {};
                }),
      pushInstance_(jni::GetStatic<jni::Object<"com.vantel.pushlib.PushManager">>(PushManager(),
                                                                                  "Instance")) {
  jni::Call<void>(PushManager(), pushInstance_.get(), "NexoSetPushCallback",
                  callback_.As<"com.vantel.pushlib.nexosignal.PushCallback">());
}

// Only the pointer is cleared; the Link itself lives on for as long as a callback or posted work
// shares it.
PlatformAndroidPush::~PlatformAndroidPush() { link_->ipush = nullptr; }

void PlatformAndroidPush::Register() {
  MEROLIN_ASSERT_MAIN_THREAD();
  jni::Call<void>(PushManager(), pushInstance_.get(), "Register", Context(AndroidUtils::Context()));
  // Comes after the registration call, so if that throws, no watcher is added and no waiting push
  // is delivered.
  PushOnApplicationFocus::Attach(*this);
}

std::string PlatformAndroidPush::GetData() {
  MEROLIN_ASSERT_MAIN_THREAD();
  return jni::Call<std::string>(PushManager(), pushInstance_.get(), "GetData",
                                Context(AndroidUtils::Context()));
}

// Read from a static field of the library's class, so unlike GetData it needs no instance.
std::int32_t PlatformAndroidPush::GetPlatform() {
  MEROLIN_ASSERT_MAIN_THREAD();
  return jni::GetStatic<std::int32_t>(PushManager(), "Platform");
}

void PushOnApplicationFocus::Attach(services::IPush& pushImpl) {
  MEROLIN_ASSERT_MAIN_THREAD();
  auto& shared = PlatformUtils::GameObject();
  if (shared.GetComponent<PushOnApplicationFocus>() == nullptr) {
    // The component is created without a service and gets its pointer right here;
    // OnApplicationFocus checks for null before using it.
    shared.AddComponent<PushOnApplicationFocus>().pushImpl_ = &pushImpl;
  }
  auto payload = pushImpl.GetData();
  AppLog::Error("push 内容" + payload);
  // An empty payload means no push is waiting, and the event is not raised.
  if (!payload.empty()) pushImpl.OnReceived(pushImpl, payload);
}

void PushOnApplicationFocus::OnApplicationFocus(bool focused) {
  // The same hook reports losing focus, which is no reason to poll.
  if (!focused || pushImpl_ == nullptr) return;
  auto payload = pushImpl_->GetData();
  AppLog::Error("Push message is " + payload);
  if (!payload.empty()) pushImpl_->OnReceived(*pushImpl_, payload);
}

}  // namespace merolin::platform::android
