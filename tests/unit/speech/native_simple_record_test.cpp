#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "bridge/answers.h"
#include "recording_fixture.h"
#include "speech/native_simple_record_handler.h"

namespace {

using merolin::platform::LogLevel;
using merolin::speech::NativeSimpleRecordStartResponse;
using merolin::speech::NativeSimpleRecordStopResponse;

std::string Start(int id) {
  return R"({"method":"NativeSimpleRecordStart","id":)" + std::to_string(id) + "}";
}
std::string Stop(int id, bool cancel = false) {
  return R"({"method":"NativeSimpleRecordStop","id":)" + std::to_string(id) + R"(,"isCancel":)" +
         (cancel ? "true" : "false") + "}";
}
std::string Started(int id, std::int32_t code) {
  return merolin::bridge::answers::Record("NativeSimpleRecordStart", id,
                                          NativeSimpleRecordStartResponse{code});
}
std::string Stopped(int id, std::int32_t code, const std::string& url = "") {
  return merolin::bridge::answers::Record("NativeSimpleRecordStop", id,
                                          NativeSimpleRecordStopResponse{code, url});
}

class NativeSimpleRecordTest : public merolin::testing::RecordingTest {
 protected:
  // Stops the recording and yields the uploaded WAV file, after checking
  // the answer carries its address.
  std::string StopAndUpload(int id) {
    view_->PagePosts(Stop(id));
    EXPECT_TRUE(RunUntil([&] { return Count("NativeSimpleRecordStop" + std::to_string(id)); }));
    const auto answer = Last("NativeSimpleRecordStop" + std::to_string(id));
    auto key = UploadedKey(answer);
    if (!key) {
      ADD_FAILURE() << answer;
      return "";
    }
    EXPECT_EQ(answer, Stopped(id, 200, upload_.Url("/cdn/") + *key));
    return storage_.Object(*key).value_or("");
  }
};

TEST_F(NativeSimpleRecordTest, ThreeSecondsMakeAWaveOf96044BytesAt16kHz) {
  view_->PagePosts(Start(1));
  EXPECT_EQ(Last("NativeSimpleRecordStart1"), Started(1, 200));
  EXPECT_EQ(mic_.openedFrequency, 16000);
  mic_.Speak(300);  // 10 ms each
  Frame();
  const auto wav = StopAndUpload(2);
  ASSERT_EQ(wav.size(), 96044u);
  auto u32 = [&](std::size_t at) {
    return static_cast<std::uint32_t>(static_cast<std::uint8_t>(wav[at]) |
                                      static_cast<std::uint8_t>(wav[at + 1]) << 8 |
                                      static_cast<std::uint8_t>(wav[at + 2]) << 16 |
                                      static_cast<std::uint8_t>(wav[at + 3]) << 24);
  };
  EXPECT_EQ(u32(24), 16000u);
  EXPECT_EQ(u32(40), 96000u);
  // 0.25 of full scale: 8192 (8191.75 rounded), low byte first.
  EXPECT_EQ(wav.substr(44, 2), std::string("\x00\x20", 2));
  EXPECT_FALSE(merolin::platform::Microphone::Instance().IsRecording());
}

TEST_F(NativeSimpleRecordTest, AnImmediateStopLogsAndUploadsTheBareHeader) {
  view_->PagePosts(Start(1));
  const auto wav = StopAndUpload(2);
  EXPECT_EQ(wav.size(), 44u);
  EXPECT_TRUE(log_.Contains(LogLevel::Error, "error happend audio length is zero."));
}

TEST_F(NativeSimpleRecordTest, ASecondStartIsRefusedAndTheFirstRecordingGoesOn) {
  view_->PagePosts(Start(1));
  mic_.Speak(10);
  Frame();
  view_->PagePosts(Start(2));
  EXPECT_EQ(Last("NativeSimpleRecordStart2"), Started(2, 204));
  EXPECT_TRUE(log_.Contains(LogLevel::Error, "IsRecording:True rawAudioBytes:10 segments"));
  mic_.Speak(10);
  Frame();
  EXPECT_EQ(StopAndUpload(3).size(), 44u + 20 * 320);
}

TEST_F(NativeSimpleRecordTest, ACancelledRecordingIsDiscardedAndANewOneIsTaken) {
  view_->PagePosts(Start(1));
  mic_.Speak(10);
  Frame();
  view_->PagePosts(Stop(2, true));
  Settle(5);
  EXPECT_EQ(Last("NativeSimpleRecordStop2"), Stopped(2, 204));
  EXPECT_FALSE(mic_.isOpen());
  EXPECT_EQ(Uploads(), 0);
  view_->PagePosts(Start(3));
  EXPECT_EQ(Last("NativeSimpleRecordStart3"), Started(3, 200));
}

// The platform asks once; later starts find the permission granted.
TEST_F(NativeSimpleRecordTest, APermissionGrantedOnRequestStartsTheRecording) {
  auto permission = std::make_shared<merolin::testing::AskedMicrophone>(true);
  ravix::DependencyResolver::Register<merolin::services::IMicrophonePermission>(permission);
  view_->PagePosts(Start(1));
  EXPECT_EQ(Last("NativeSimpleRecordStart1"), Started(1, 200));
  view_->PagePosts(Stop(2, true));
  view_->PagePosts(Start(3));
  EXPECT_EQ(Last("NativeSimpleRecordStart3"), Started(3, 200));
  EXPECT_EQ(permission->requests, 1);
}

TEST_F(NativeSimpleRecordTest, AStopWithoutARecordingAnswers203) {
  view_->PagePosts(Stop(1));
  EXPECT_EQ(Last("NativeSimpleRecordStop1"), Stopped(1, 203));
}

TEST_F(NativeSimpleRecordTest, AMicrophoneThatWillNotStartAnswers206AndHoldsNothing) {
  mic_.refuse = true;
  view_->PagePosts(Start(1));
  EXPECT_EQ(Last("NativeSimpleRecordStart1"), Started(1, 206));
  mic_.refuse = false;
  view_->PagePosts(Start(2));
  EXPECT_EQ(Last("NativeSimpleRecordStart2"), Started(2, 200));
}

// A failed upload: 0 and no address, and the next recording may start.
TEST_F(NativeSimpleRecordTest, AnUnknownEnvironmentAnswers0) {
  merolin::update::GlobalSettings::config()->devType = "prod";
  view_->PagePosts(Start(1));
  view_->PagePosts(Stop(2));
  ASSERT_TRUE(RunUntil([&] { return Count("NativeSimpleRecordStop2"); }));
  EXPECT_EQ(Last("NativeSimpleRecordStop2"), Stopped(2, 0));
  EXPECT_TRUE(log_.Contains(LogLevel::Error, "未知的环境类型."));
  view_->PagePosts(Start(3));
  EXPECT_EQ(Last("NativeSimpleRecordStart3"), Started(3, 200));
}

}  // namespace
