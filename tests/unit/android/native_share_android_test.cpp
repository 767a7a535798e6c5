#include "platform/android/native_share_android.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "android/companion_fixture.h"
#include "platform/android/jni_error.h"
#include "platform/log/app_log.h"

namespace merolin::platform::android {
namespace {

namespace fs = std::filesystem;
using jni::CallStatic;
using ShareResult = INativeShare::ShareResult;

// The thread id is taken inside the callback, so it tells where the result was delivered and not
// where it was reported.
struct Delivered {
  ShareResult result;
  std::string shareTarget;
  std::thread::id thread;
};

class NativeShareTest : public test::CompanionTest {
 protected:
  // Members are initialised before this body, so file_ already names the path, and the temporary
  // stream closes at the end of the statement with the content written.
  NativeShareTest() { std::ofstream(file_) << "jpeg"; }
  ~NativeShareTest() override { fs::remove(file_); }

  // Shares the picture, the result going to delivered_.
  void SharePicture() {
    // Drops what an earlier call added, so a test that shares repeatedly through one share_ still
    // sends a single file.
    share_.Clear();
    share_.AddFile(file_.string(), "image/jpeg");
    share_.SetCallback([this](ShareResult result, const std::string& target) {
      delivered_.push_back({result, target, std::this_thread::get_id()});
    });
    share_.Share();
  }

  // Sends the enum as its integer, as the Java side reports it. Nothing reaches delivered_ until
  // frames run.
  void Report(ShareResult result, const std::string& target) {
    CallStatic<void>(android_, "fireCompleted", static_cast<std::int32_t>(result), target);
  }
  bool Managed() { return CallStatic<bool>(android_, "managed"); }
  // Focus is dropped first so that gaining it is a change, whatever the state before.
  void RegainFocus() {
    runtime_.SetFocused(false);
    runtime_.SetFocused(true);
  }

  // The process id keeps test processes running at the same time from sharing, or deleting, one
  // another's file.
  const fs::path file_ =
      fs::temp_directory_path() / ("share-" + std::to_string(::getpid()) + ".jpg");
  jni::Class& android_ = jni::FindClass("com.vantel.nativeshare.NativeShare");
  PlatformAndroidShareImpl share_;
  std::vector<Delivered> delivered_;
};

TEST_F(NativeShareTest, ShareHandsAndroidTheFilesAndAReceiver) {
  SharePicture();
  // The path and its MIME type travel in two separate lists. The empty brackets and trailing empty
  // fields are the parts SharePicture never sets.
  EXPECT_EQ(TakeCalls(),
            "NativeShare.Share(com.vantel.app.MainActivity,"
            "[interface com.vantel.nativeshare.NativeShareResultReceiver],[],[],[" +
                file_.string() + "],[image/jpeg],[],,,)");
  EXPECT_TRUE(Managed());
}

TEST_F(NativeShareTest, NothingToShareAfterClearStaysOffAndroid) {
  LogCapture log;
  share_.AddFile(file_.string(), "image/jpeg");
  share_.Clear();
  share_.Share();
  EXPECT_EQ(TakeCalls(), "");
  ASSERT_FALSE(log.Entries().empty());
  EXPECT_EQ(log.Entries().back().text, "Share Error: attempting to share nothing!");
}

// Shared beats NotShared in either order, and the losing report's target is ignored. Between equal
// results the later target wins unless it is empty: "a" then "b" gives "b", but "a" then "" keeps
// "a".
TEST_F(NativeShareTest, ReportsMergeIntoOneResultDeliveredOnTheMainThread) {
  struct Case {
    std::vector<std::pair<ShareResult, std::string>> reports;
    ShareResult result;
    std::string target;
  };
  const std::vector<Case> cases{
      {{{ShareResult::NotShared, ""}, {ShareResult::Shared, "wx"}}, ShareResult::Shared, "wx"},
      {{{ShareResult::Shared, "a"}, {ShareResult::NotShared, "b"}}, ShareResult::Shared, "a"},
      {{{ShareResult::Shared, "a"}, {ShareResult::Shared, ""}}, ShareResult::Shared, "a"},
      {{{ShareResult::Shared, "a"}, {ShareResult::Shared, "b"}}, ShareResult::Shared, "b"},
      {{{ShareResult::NotShared, "a"}, {ShareResult::NotShared, ""}}, ShareResult::NotShared, "a"},
      {{{ShareResult::NotShared, ""}, {ShareResult::NotShared, "b"}}, ShareResult::NotShared, "b"},
      {{{ShareResult::Unknown, "x"}}, ShareResult::Unknown, "x"},
  };
  for (const auto& c : cases) {
    delivered_.clear();
    SharePicture();
    for (const auto& [result, target] : c.reports) Report(result, target);
    EXPECT_TRUE(delivered_.empty());
    // More frames than one delivery needs, so a second delivery would show in the size check.
    Frames(3);
    ASSERT_EQ(delivered_.size(), 1u) << c.target;
    EXPECT_EQ(delivered_[0].result, c.result) << c.target;
    EXPECT_EQ(delivered_[0].shareTarget, c.target);
    EXPECT_EQ(delivered_[0].thread, mainThread_);
  }
}

TEST_F(NativeShareTest, WithoutAReportFocusEndsTheShareAsUnknownAFrameLater) {
  SharePicture();
  Frames(2);
  RegainFocus();
  // The first frame after focus returns delivers nothing, and the second delivers Unknown with an
  // empty target.
  Frames(1);
  EXPECT_TRUE(delivered_.empty()) << "a report still on its way gets a frame";
  Frames(1);
  ASSERT_EQ(delivered_.size(), 1u);
  EXPECT_EQ(delivered_[0].result, ShareResult::Unknown);
  EXPECT_EQ(delivered_[0].shareTarget, "");
  Frames(3);
  EXPECT_EQ(delivered_.size(), 1u);
}

TEST_F(NativeShareTest, AReportThenFocusDeliversOnceAndLateReportsFindTheHelperGone) {
  LogCapture log;
  SharePicture();
  Report(ShareResult::Shared, "com.tencent.mm");
  RegainFocus();
  Frames(4);
  ASSERT_EQ(delivered_.size(), 1u);
  EXPECT_EQ(delivered_[0].result, ShareResult::Shared);

  // Once the result is out the helper is released, so a later report is logged and leaves the
  // delivered count at one.
  EXPECT_FALSE(Managed());
  Report(ShareResult::NotShared, "");
  ASSERT_FALSE(log.Entries().empty());
  EXPECT_EQ(log.Entries().back().text, "NSCallbackHelper is destroyed!");
  Frames(2);
  EXPECT_EQ(delivered_.size(), 1u);
}

TEST_F(NativeShareTest, ACallbackThatThrowsIsLoggedAndTheHelperStillGoes) {
  LogCapture log;
  share_.AddFile(file_.string(), "image/jpeg");
  share_.SetCallback([](ShareResult, const std::string&) { throw std::runtime_error("boom"); });
  share_.Share();
  Report(ShareResult::Shared, "");
  Frames(2);
  // The helper must go even when the callback throws, or it would outlive its share.
  EXPECT_FALSE(Managed());
  bool logged = false;
  for (const auto& entry : log.Entries()) logged |= entry.text.find("boom") != std::string::npos;
  EXPECT_TRUE(logged);
}

TEST_F(NativeShareTest, AShareAndroidRefusesFailsWithoutEverAnswering) {
  FailOn("Share");
  EXPECT_THROW(SharePicture(), jni::JavaException);
  // Regaining focus would deliver Unknown if the refused share had left a helper waiting.
  RegainFocus();
  Frames(4);
  EXPECT_TRUE(delivered_.empty());
}

}  // namespace
}  // namespace merolin::platform::android
