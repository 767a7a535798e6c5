#include "platform/android/one_key_login_android.h"

#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "android/companion_fixture.h"
#include "platform/android/jni_error.h"
#include "platform/log/app_log.h"
#include "support/secret_markers.h"

namespace merolin::platform::android {
namespace {

namespace markers = merolin::testing::markers;

using jni::CallStatic;

class OneKeyLoginTest : public test::CompanionTest {
 protected:
  jni::Class& api_ = jni::FindClass("com.umeng.OneKeyLoginAPI");
  AndroidOneKeyLoginService service_;
  std::vector<std::string> events_;
  std::vector<std::thread::id> threads_;

  OneKeyLoginTest() {
    // Discards calls recorded while the fixture was being set up, so a test compares only its own.
    TakeCalls();
    service_.onTokenSuccess = [this](const std::string& token) { Heard("success " + token); };
    service_.onTokenFailed = [this](std::int32_t code, const std::string& reason) {
      Heard("failed " + std::to_string(code) + " " + reason);
    };
    service_.onOtherMethod = [this](std::int32_t code) { Heard("other " + std::to_string(code)); };
  }

  // events_ and threads_ grow together, so equal indexes describe the same event.
  void Heard(std::string event) {
    events_.push_back(std::move(event));
    threads_.push_back(std::this_thread::get_id());
  }
};

TEST_F(OneKeyLoginTest, GetTokenWarmsUpWithTheActivityAndACallbackThenLogsIn) {
  service_.GetToken();
  EXPECT_EQ(TakeCalls(),
            "OneKeyLoginAPI.warmUpOneKeyLogin(com.vantel.app.MainActivity,"
            "[interface com.umeng.callback.NexoUmengOneKeyLoadCallBack])\n"
            "OneKeyLoginAPI.oneKeyLogin()");
}

TEST_F(OneKeyLoginTest, CanLoginIsTheSdksAnswer) {
  for (bool answer : {true, false}) {
    CallStatic<void>(api_, "setCanLogin", answer);
    EXPECT_EQ(service_.CanLogin(), answer);
  }
  EXPECT_EQ(TakeCalls(), "OneKeyLoginAPI.canlogin()\nOneKeyLoginAPI.canlogin()");
}

TEST_F(OneKeyLoginTest, EachOutcomeIsRaisedOnTheMainThreadWithItsCopiedArguments) {
  service_.GetToken();
  // The Chinese characters check that text survives the passage through Java strings as UTF-8.
  const std::string token = std::string(markers::kOneClickToken) + "中文";
  CallStatic<void>(api_, "fireSuccess", token);
  CallStatic<void>(api_, "fireFailed", std::int32_t{600011}, "网络错误");
  CallStatic<void>(api_, "fireOther", std::int32_t{2});
  EXPECT_TRUE(events_.empty()) << "raised before the main thread ran";

  Frames(1);
  EXPECT_EQ(events_,
            (std::vector<std::string>{"success " + token, "failed 600011 网络错误", "other 2"}));
  // Three entries, one for each outcome, must all name the main thread.
  EXPECT_EQ(threads_, std::vector<std::thread::id>(3, mainThread_));
}

TEST_F(OneKeyLoginTest, AnOutcomeWhileItsEventIsUnsetIsDropped) {
  service_.GetToken();
  // Cleared after the request has started, so a handler copied by GetToken would still be heard.
  // The second outcome shows that a dropped one does not hold up those behind it.
  service_.onTokenSuccess = nullptr;
  CallStatic<void>(api_, "fireSuccess", "tok");
  CallStatic<void>(api_, "fireOther", std::int32_t{1});
  Frames(1);
  EXPECT_EQ(events_, std::vector<std::string>{"other 1"});
}

TEST_F(OneKeyLoginTest, AJavaFailureFailsTheRequestWithoutACrash) {
  FailOn("oneKeyLogin");
  // The Java exception reaches the caller of GetToken as a C++ exception instead of staying
  // pending in the VM.
  EXPECT_THROW(service_.GetToken(), jni::JavaException);
}

}  // namespace
}  // namespace merolin::platform::android
