#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "android/companion_fixture.h"
#include "platform/android/android_device_identifier.h"
#include "platform/android/android_microphone_permission.h"
#include "platform/android/android_native_popup.h"
#include "platform/android/android_open_setting.h"
#include "platform/android/android_push.h"
#include "platform/android/android_utils.h"
#include "platform/android/jni_call.h"
#include "platform/runtime/main_thread.h"
#include "platform/runtime/main_thread_context.h"
#include "platform/runtime/runtime.h"
#include "support/secret_markers.h"

namespace merolin::platform::android {
namespace {

namespace markers = merolin::testing::markers;

class AndroidServicesTest : public test::StandInTest {
 protected:
  void SetUp() override { MainThread::Install(); }
  void TearDown() override { MainThreadContext::Instance().Clear(); }
};

TEST_F(AndroidServicesTest, ContextIsThePlayersActivityReadOnce) {
  jobject context = AndroidUtils::Context();
  ASSERT_NE(context, nullptr);
  EXPECT_EQ(AndroidUtils::Context(), context);
  EXPECT_EQ(jni::CallStatic<std::string>(jni::FindClass("org.merolin.standin.Recorder"), "nameOf",
                                         jni::Object<>(context)),
            "com.vantel.app.MainActivity");
}

TEST_F(AndroidServicesTest, AnEmptyChannelIsReadAgainAFilledOneKept) {
  auto& buildConfig = jni::FindClass("com.vantel.app.BuildConfig");
  // The order matters: once filled, the value is kept, so the empty case has to come first. Here
  // "" is followed by 应用商店, which is picked up, and then by "later", which is not.
  jni::CallStatic<void>(buildConfig, "setChannel", "");
  EXPECT_EQ(AndroidUtils::ChannelId(), "");
  jni::CallStatic<void>(buildConfig, "setChannel", "应用商店");
  EXPECT_EQ(AndroidUtils::ChannelId(), "应用商店");
  jni::CallStatic<void>(buildConfig, "setChannel", "later");
  EXPECT_EQ(AndroidUtils::ChannelId(), "应用商店");
}

TEST_F(AndroidServicesTest, EachSettingTypeOpensItsOwnPageAndOthersNone) {
  // The last row casts 7, which is neither of the types above it, and expects an empty log: an
  // unknown type opens no page and throws nothing.
  const struct {
    services::SettingType type;
    std::string call;
  } cases[] = {
      {services::SettingType::Push,
       "PermissionUtils.toPushPermissionSetting(com.vantel.app.MainActivity)"},
      {services::SettingType::Other,
       "PermissionUtils.toPermissionSetting(com.vantel.app.MainActivity)"},
      {static_cast<services::SettingType>(7), ""},
  };
  PlatformAndroidOpenSettingImpl settings;
  for (const auto& c : cases) {
    settings.Open(c.type);
    EXPECT_EQ(TakeCalls(), c.call) << static_cast<int>(c.type);
  }
}

TEST_F(AndroidServicesTest, PushPermissionIsWhatTheNotificationLayerSays) {
  auto& compat = jni::FindClass("androidx.core.app.NotificationManagerCompat");
  PlatformAndroidOpenSettingImpl settings;
  // One service object is asked twice with different answers, so a result remembered from the
  // first round would fail the second.
  for (bool allowed : {false, true}) {
    jni::CallStatic<void>(compat, "setEnabled", allowed);
    EXPECT_EQ(settings.HasPushPermission(), allowed);
    EXPECT_EQ(TakeCalls(), "NotificationManagerCompat.from(com.vantel.app.MainActivity)");
  }
}

// Holding the thread in the compared value lets one vector comparison check the outcome, the
// number of reports and where they arrived.
struct Report {
  bool succeeded;
  std::string text;
  std::thread::id thread;
  bool operator==(const Report&) const = default;
};

TEST_F(AndroidServicesTest, OnlyTheFirstOaidReportCountsAndArrivesOnTheMainThread) {
  // Each row replies twice. In the first, "ok:oaid-1" wins and "error:late" is dropped; in the
  // second an error comes first, and the later success doesn't replace it.
  const struct {
    std::vector<std::string> replies;
    Report first;
  } cases[] = {
      {{"ok:oaid-1", "error:late"}, {true, "oaid-1", std::this_thread::get_id()}},
      {{"error:no consent", "ok:oaid-2"}, {false, "no consent", std::this_thread::get_id()}},
  };
  auto& mediator = jni::FindClass("com.vantel.oaid.OAIDMediator");
  for (const auto& c : cases) {
    jni::CallStatic<void>(mediator, "setReplies", c.replies);
    std::vector<Report> reports;
    OAIDUtils().GetDeviceIdentifier([&](bool succeeded, const std::string& text) {
      MEROLIN_ASSERT_MAIN_THREAD();
      reports.push_back({succeeded, text, std::this_thread::get_id()});
    });
    EXPECT_EQ(TakeCalls(), "OAIDMediator.getDeviceIdentifier(com.vantel.app.MainActivity)");
    // Android's threads only posted.
    EXPECT_TRUE(reports.empty());
    MainThreadContext::Instance().Drain();
    EXPECT_EQ(reports, std::vector<Report>{c.first});
  }
}

TEST_F(AndroidServicesTest, AFailedOaidRequestThrowsAndNeverReports) {
  // The success comes before the throw, so a report may already be under way when the request
  // fails. The caller gets the exception and the earlier reply is discarded, which the Drain below
  // shows.
  jni::CallStatic<void>(jni::FindClass("com.vantel.oaid.OAIDMediator"), "setReplies",
                        std::vector<std::string>{"ok:early", "throw"});
  bool reported = false;
  EXPECT_THROW(OAIDUtils().GetDeviceIdentifier([&](bool, const std::string&) { reported = true; }),
               jni::JavaException);
  MainThreadContext::Instance().Drain();
  EXPECT_FALSE(reported);
}

TEST_F(AndroidServicesTest, TheSharedObjectIsMadeOnceInTheLiveRuntime) {
  Runtime runtime;
  SceneObject& shared = PlatformUtils::GameObject();
  EXPECT_EQ(shared.name(), "PlatformUtils");
  EXPECT_EQ(&PlatformUtils::GameObject(), &shared);
  runtime.Destroy(shared);
  runtime.Step();
  // Only the name is compared. `shared` refers to a destroyed object by now, and the replacement
  // could sit at the same address, so comparing addresses would prove nothing.
  EXPECT_EQ(PlatformUtils::GameObject().name(), "PlatformUtils");
}

constexpr char kCheck[] =
    "ContextCompat.checkSelfPermission(com.vantel.app.MainActivity,"
    "android.permission.RECORD_AUDIO)";
constexpr char kAsk[] =
    "PermissionUtils.requestPermission(com.vantel.app.MainActivity,"
    "android.permission.RECORD_AUDIO)";

class MicrophonePermissionTest : public AndroidServicesTest {
 protected:
  // GoogleTest calls just the most derived SetUp, so the base one is called by hand. Grants live
  // in the Java class and would carry over from an earlier test, hence revokeAll.
  void SetUp() override {
    AndroidServicesTest::SetUp();
    jni::CallStatic<void>(compat_, "revokeAll");
  }

  // Every outcome `Request` reported, checked to arrive on the main thread.
  std::vector<bool> RequestAndDrain() {
    std::vector<bool> outcomes;
    PermissionHelper().Request([&](bool granted) {
      EXPECT_EQ(std::this_thread::get_id(), mainThread_);
      outcomes.push_back(granted);
    });
    MainThreadContext::Instance().Drain();
    return outcomes;
  }

  jni::Class& compat_ = jni::FindClass("androidx.core.content.ContextCompat");
  jni::Class& utils_ = jni::FindClass("com.vantel.core.PermissionUtils");
  std::thread::id mainThread_ = std::this_thread::get_id();
};

TEST_F(MicrophonePermissionTest, AGrantedPermissionIsNotAskedFor) {
  jni::CallStatic<void>(compat_, "grant", std::string(PermissionHelper::kRecordAudio));
  EXPECT_EQ(RequestAndDrain(), std::vector<bool>{true});
  EXPECT_EQ(TakeCalls(), std::string(kCheck) + "\n" + kCheck);
  EXPECT_TRUE(PermissionHelper::microphonePermission());
}

TEST_F(MicrophonePermissionTest, TheUsersAnswerArrivesOnTheMainThreadAndIsReadAfresh) {
  // "grant" has to be last. Once the permission is held, a request makes no ask, and a row after
  // it wouldn't match the log expected below.
  const struct {
    const char* answer;
    bool granted;
  } cases[] = {{"deny", false}, {"never", false}, {"grant", true}};
  for (const auto& c : cases) {
    jni::CallStatic<void>(utils_, "setAnswer", c.answer);
    // Asked again after every denial: the system decides whether it shows a dialog.
    EXPECT_EQ(RequestAndDrain(), std::vector<bool>{c.granted}) << c.answer;
    EXPECT_EQ(TakeCalls(), std::string(kCheck) + "\n" + kCheck + "\n" + kAsk + "\n" + kCheck)
        << c.answer;
    // Answered without a logged call into Java: a check recorded here would turn up in the next
    // round's TakeCalls and break its exact comparison.
    EXPECT_EQ(PermissionHelper::microphonePermission(), c.granted);
  }
}

TEST_F(MicrophonePermissionTest, NothingArrivesBeforeTheMainThreadRuns) {
  jni::CallStatic<void>(utils_, "setAnswer", "grant");
  bool answered = false;
  PermissionHelper::RequestAndroidUserPermission("android.permission.CAMERA",
                                                 [&](bool) { answered = true; });
  EXPECT_FALSE(answered);
  MainThreadContext::Instance().Drain();
  EXPECT_TRUE(answered);
}

TEST_F(AndroidServicesTest, TheFirstButtonPressedReachesTheCallerOnTheMainThread) {
  // Presses are button numbers in order. "0,1" gives Positive for the 0 and drops the 1, "3" gives
  // Cancel, and an empty list leaves the caller without an answer.
  const struct {
    const char* pressed;
    std::vector<ComfirmResult> seen;
  } cases[] = {
      {"0,1", {ComfirmResult::Positive}},
      {"3", {ComfirmResult::Cancel}},
      {"", {}},
  };
  auto& popup = jni::FindClass("com.vantel.nativepopup.NativePopup");
  // One object shows all three dialogs, so the first-press rule has to hold per dialog: if it held
  // per object, the second round would report nothing.
  PlatformAndroidNativePopupImpl dialogs;
  for (const auto& c : cases) {
    jni::CallStatic<void>(popup, "setChoices", c.pressed);
    std::vector<ComfirmResult> seen;
    dialogs.ShowConfirm("退出", "确定退出吗?", "是", "否", [&](ComfirmResult result) {
      MEROLIN_ASSERT_MAIN_THREAD();
      seen.push_back(result);
    });
    EXPECT_EQ(TakeCalls(),
              "NativePopup.showConfirm2(com.vantel.app.MainActivity,退出,确定退出吗?,是,否)");
    EXPECT_TRUE(seen.empty());
    MainThreadContext::Instance().Drain();
    EXPECT_EQ(seen, c.seen) << c.pressed;
  }
}

class AndroidPushTest : public AndroidServicesTest {
 protected:
  // Every event raised, as "event:text", checked to come on the main thread.
  void Watch(PlatformAndroidPush& push) {
    // Makes one handler per event. `name` is copied as a pointer, which stays valid because the
    // arguments are string literals; `this` must outlive the push object, as the fixture does.
    auto recording = [this](const char* name) {
      return [this, name](services::IPush&, const std::string& text) {
        MEROLIN_ASSERT_MAIN_THREAD();
        EXPECT_EQ(std::this_thread::get_id(), mainThread_);
        events_.push_back(std::string(name) + ":" + text);
      };
    };
    push.OnTokenComplete = recording("token");
    push.OnTokenError = recording("error");
    push.OnReceived = recording("received");
  }
  void Waiting(const std::string& payload) {
    jni::CallStatic<void>(manager_, "setWaiting", payload);
  }

  // Constructed before SetUp and destroyed after TearDown, so the runtime is still there when the
  // queue is cleared.
  Runtime runtime_;
  jni::Class& manager_ = jni::FindClass("com.vantel.pushlib.PushManager");
  std::thread::id mainThread_ = std::this_thread::get_id();
  std::vector<std::string> events_;
};

TEST_F(AndroidPushTest, APushThatLaunchedTheAppIsDeliveredAtRegister) {
  PlatformAndroidPush push;
  Watch(push);
  // The constructor has already handed Java its callback; taking the log here keeps that line out
  // of the check after Register.
  EXPECT_EQ(TakeCalls(),
            "PushManager.NexoSetPushCallback("
            "[interface com.vantel.pushlib.nexosignal.PushCallback])");
  Waiting("{\"page\":\"lesson\"}");
  // Raises OnReceived before it returns, with no Drain, so a handler set after Register would miss
  // the launch payload.
  push.Register();
  EXPECT_EQ(events_, std::vector<std::string>{"received:{\"page\":\"lesson\"}"});
  EXPECT_EQ(TakeCalls(),
            "PushManager.Register(com.vantel.app.MainActivity)\n"
            "PushManager.GetData(com.vantel.app.MainActivity)");
  EXPECT_EQ(push.GetPlatform(), 2);
}

TEST_F(AndroidPushTest, FocusGainPollsAndBlurNever) {
  PlatformAndroidPush push;
  Watch(push);
  push.Register();
  runtime_.Step();
  EXPECT_TRUE(events_.empty());
  TakeCalls();

  Waiting("opened");
  runtime_.SetFocused(false);
  EXPECT_EQ(TakeCalls(), "");
  runtime_.SetFocused(true);
  EXPECT_EQ(TakeCalls(), "PushManager.GetData(com.vantel.app.MainActivity)");
  EXPECT_EQ(events_, std::vector<std::string>{"received:opened"});

  // Nothing waiting: polled, nothing raised.
  runtime_.SetFocused(false);
  runtime_.SetFocused(true);
  EXPECT_EQ(TakeCalls(), "PushManager.GetData(com.vantel.app.MainActivity)");
  // Still the one event from before: the first poll consumed "opened".
  EXPECT_EQ(events_.size(), 1u);
}

TEST_F(AndroidPushTest, ASecondRegisterKeepsTheFirstWatcher) {
  PlatformAndroidPush first;
  PlatformAndroidPush second;
  Watch(first);
  Watch(second);
  // Gives the second service its own prefix. Watch records "received:" for both, so without this
  // the result couldn't tell which one was polled.
  second.OnReceived = [this](services::IPush&, const std::string& text) {
    events_.push_back("second:" + text);
  };
  first.Register();
  second.Register();
  runtime_.Step();
  events_.clear();
  Waiting("later");
  // The watcher polls the first service only.
  runtime_.SetFocused(false);
  runtime_.SetFocused(true);
  EXPECT_EQ(events_, std::vector<std::string>{"received:later"});
}

TEST_F(AndroidPushTest, LibraryCallbacksRaiseTheirEventsOnTheMainThread) {
  PlatformAndroidPush push;
  Watch(push);
  const std::string text = std::string(markers::kPushToken) + "文本";
  for (const char* kind : {"token", "error", "receive"}) {
    jni::CallStatic<void>(manager_, "report", kind, text);
  }
  EXPECT_TRUE(events_.empty());
  MainThreadContext::Instance().Drain();
  // One text for all three kinds, so only the prefix tells them apart, and the order shows that
  // the queue delivers first in, first out.
  EXPECT_EQ(events_,
            (std::vector<std::string>{"token:" + text, "error:" + text, "received:" + text}));

  // An unset event is skipped.
  push.OnTokenComplete = nullptr;
  jni::CallStatic<void>(manager_, "report", "token", "again");
  MainThreadContext::Instance().Drain();
  EXPECT_EQ(events_.size(), 3u);
}

}  // namespace
}  // namespace merolin::platform::android
