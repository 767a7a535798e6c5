#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "bridge/answers.h"
#include "recording_fixture.h"
#include "speech/native_record_asr_create_handler.h"
#include "speech/speech_recognizer_system2.h"
#include "support/secret_markers.h"

namespace {

namespace markers = merolin::testing::markers;

using merolin::platform::LogLevel;
using merolin::platform::Microphone;
using merolin::speech::NativeRecordAsrContentResponse;
using merolin::speech::NativeRecordAsrCreateHandler;
using merolin::speech::NativeRecordAsrResponse;
using merolin::speech::SpeechRecognizerSystem2;
using merolin::testing::WsHandshake;
using merolin::testing::WsStep;

std::string Create(int id, int realTimeGet, float maxDuration = 10) {
  return R"({"method":"NativeRecordAsrCreate","id":)" + std::to_string(id) + R"(,"maxDuration":)" +
         std::to_string(maxDuration) + R"(,"vadTime":0.8,"realTimeGet":)" +
         std::to_string(realTimeGet) + "}";
}
std::string Answer(int id, std::int32_t code, const std::string& url = "",
                   const std::string& text = "") {
  return merolin::bridge::answers::Record("NativeRecordAsrCreate", id,
                                          NativeRecordAsrResponse{code, url, text});
}
std::string Result(int sliceType, const std::string& text) {
  return R"({"code":0,"message":"success","voice_id":"v","message_id":"m","result":{"slice_type":)" +
         std::to_string(sliceType) +
         R"(,"index":0,"start_time":0,"end_time":100,"voice_text_str":")" + text + R"("}})";
}

class NativeRecordAsrTest : public merolin::testing::RecordingTest {
 protected:
  explicit NativeRecordAsrTest(int delayTime = 5000) {
    view_->PagePosts(R"({"method":"NativeSetConfig","id":1,"asr":{"appid":"1250000000",)"
                     R"("secretId":")" +
                     std::string(markers::kAsrSecretId) + R"(","secretKey":")" +
                     markers::kAsrSecretKey + R"(","delayTime":)" + std::to_string(delayTime) +
                     "}}");
  }

  // Every connection hears a little audio before each result.
  void Results(std::vector<std::string> results) {
    recognition_.ScriptEach([results](const WsHandshake&) {
      std::vector<WsStep> steps;
      for (const auto& result : results) {
        steps.push_back(WsStep::Receive());
        steps.push_back(WsStep::Text(result));
      }
      return steps;
    });
  }
};

// A second recognition is refused at once; the first runs to its upload.
class NativeRecordAsrSessionTest : public NativeRecordAsrTest,
                                   public ::testing::WithParamInterface<int> {};

TEST_P(NativeRecordAsrSessionTest, TheUtteranceIsAnsweredWithItsTextAndUploadedWave) {
  const int realTimeGet = GetParam();
  Results({Result(0, "he"), Result(1, "hello"), Result(2, "hello world")});
  view_->PagePosts(Create(7, realTimeGet));
  view_->PagePosts(Create(8, realTimeGet));
  EXPECT_EQ(Last("NativeRecordAsrCreate8"), Answer(8, 204));
  EXPECT_EQ(log_.Count(LogLevel::Error, "还在录音状态，不能再次进行录音."), 1u);

  ASSERT_TRUE(SpeakUntil("NativeRecordAsrCreate7("));
  const auto answer = Last("NativeRecordAsrCreate7(");
  const auto key = UploadedKey(answer);
  ASSERT_TRUE(key) << answer;
  EXPECT_EQ(answer, Answer(7, 200, upload_.Url("/cdn/") + *key, "hello world"));
  const auto wav = storage_.Object(*key).value_or("");
  ASSERT_GT(wav.size(), 44u);
  EXPECT_EQ((wav.size() - 44) % 320, 0u);                            // whole 10 ms segments
  EXPECT_EQ(wav.substr(24, 4), std::string("\x80\x3e\x00\x00", 4));  // 16,000 Hz
  EXPECT_FALSE(Microphone::Instance().IsRecording());
  EXPECT_FALSE(SpeechRecognizerSystem2::instance().controller->webSocketIndex);

  const auto handshakes = recognition_.Handshakes();
  ASSERT_EQ(handshakes.size(), 1u);
  // The configured credentials and the page's silence reach the address.
  const auto& target = handshakes[0].request.target;
  EXPECT_EQ(target.rfind("/asr/v2/1250000000?", 0), 0u) << target;
  const std::string secretId = "&secretid=" + std::string(markers::kAsrSecretId) + "&";
  for (const std::string& part :
       {std::string("&needvad=1&"), secretId, std::string("&vad_silence_time=800&"),
        std::string("engine_model_type=16k_en&"), std::string("&voice_format=1&")}) {
    EXPECT_NE(target.find(part), std::string::npos) << part << " in " << target;
  }
  EXPECT_EQ(target.find(markers::kAsrSecretKey), std::string::npos);
  for (const auto& entry : log_.Entries()) {
    EXPECT_EQ(entry.text.find(markers::kAsrSecretKey), std::string::npos) << entry.text;
  }

  // Only the sentence still being recognized is intermediate text.
  const std::vector<std::string> expected =
      realTimeGet == 1 ? std::vector<std::string>{merolin::bridge::events::NativeRecordAsrContent(
                             NativeRecordAsrContentResponse{7, "hello"})}
                       : std::vector<std::string>{};
  std::vector<std::string> contents;
  for (const auto& script : view_->scripts()) {
    if (script.find("NativeRecordAsrContent") != std::string::npos) contents.push_back(script);
  }
  EXPECT_EQ(contents, expected);

  // The next recognition is taken.
  view_->PagePosts(Create(9, realTimeGet));
  ASSERT_TRUE(SpeakUntil("NativeRecordAsrCreate9("));
  EXPECT_NE(Last("NativeRecordAsrCreate9(").find(R"(\"code\":200)"), std::string::npos);
}

INSTANTIATE_TEST_SUITE_P(RealTimeGet, NativeRecordAsrSessionTest, ::testing::Values(1, 0));

TEST_F(NativeRecordAsrTest, ACancelStopsTheCaptureClosesTheConnectionAndAnswers204) {
  Results({Result(0, "he"), Result(1, "hello")});
  view_->PagePosts(Create(1, 1));
  ASSERT_TRUE(SpeakUntil("NativeRecordAsrContent"));
  view_->PagePosts(R"({"method":"NativeRecordAsrCancel","id":2})");
  EXPECT_EQ(Last("NativeRecordAsrCreate1("), Answer(1, 204));
  EXPECT_EQ(Count("NativeRecordAsrCancel2"), 0u);  // a cancel is never answered
  EXPECT_FALSE(Microphone::Instance().IsRecording());
  EXPECT_FALSE(SpeechRecognizerSystem2::instance().controller->webSocketIndex);
  EXPECT_EQ(NativeRecordAsrCreateHandler::source, nullptr);
  // Nothing more reaches the service, and nothing is uploaded.
  Settle(5);
  const auto received = recognition_.Received().size();
  mic_.Speak(20);
  Settle(20);
  EXPECT_EQ(recognition_.Received().size(), received);
  EXPECT_EQ(Uploads(), 0);
}

TEST_F(NativeRecordAsrTest, ACancelWithNothingRunningDoesNothing) {
  view_->PagePosts(R"({"method":"NativeRecordAsrCancel","id":1})");
  Settle(5);
  EXPECT_TRUE(view_->scripts().empty());
  EXPECT_TRUE(recognition_.Handshakes().empty());
}

// The user keeps talking: the service never calls the sentence final and
// the end-of-utterance wait is longer than the session may be.
class NativeRecordAsrLongWaitTest : public NativeRecordAsrTest {
 protected:
  NativeRecordAsrLongWaitTest() : NativeRecordAsrTest(60000) {}
};

TEST_F(NativeRecordAsrLongWaitTest, TheMaximumDurationEndsTheSessionWith202) {
  Results({Result(0, "he"), Result(1, "hello"), Result(1, "hello wor")});
  const double started = clock_->Seconds();
  view_->PagePosts(Create(1, 0, 10));
  ASSERT_TRUE(SpeakUntil("NativeRecordAsrCreate1(", 2000));
  EXPECT_NEAR(clock_->Seconds() - started, 10.0, 0.05);
  EXPECT_GE(recognition_.Received().size(), 3u);
  EXPECT_EQ(Last("NativeRecordAsrCreate1("), Answer(1, 202));
  EXPECT_FALSE(Microphone::Instance().IsRecording());
  EXPECT_FALSE(mic_.isOpen());
  EXPECT_EQ(Uploads(), 0);
}

// A session that ends early takes its timer along: the next one, a second
// later, runs its own full duration.
enum class EarlyEnd { Cancelled, MicrophoneRefused };

class NativeRecordAsrEarlyEndTest : public NativeRecordAsrLongWaitTest,
                                    public ::testing::WithParamInterface<EarlyEnd> {};

TEST_P(NativeRecordAsrEarlyEndTest, TheEndedSessionsTimerDoesNotEndTheNextOne) {
  Results({Result(0, "he")});
  const double started = clock_->Seconds();
  mic_.refuse = GetParam() == EarlyEnd::MicrophoneRefused;
  view_->PagePosts(Create(1, 0, 10));
  ASSERT_TRUE(SpeakUntil([&] { return clock_->Seconds() - started > 1; }));
  if (GetParam() == EarlyEnd::Cancelled) {
    view_->PagePosts(R"({"method":"NativeRecordAsrCancel","id":2})");
    EXPECT_EQ(Last("NativeRecordAsrCreate1("), Answer(1, 204));
  } else {
    EXPECT_EQ(Last("NativeRecordAsrCreate1("), Answer(1, 202));
    mic_.refuse = false;
  }
  const double second = clock_->Seconds();
  view_->PagePosts(Create(3, 0, 10));
  ASSERT_TRUE(SpeakUntil([&] { return clock_->Seconds() - started > 10.5; }, 2000));
  EXPECT_EQ(Count("NativeRecordAsrCreate3("), 0u);
  EXPECT_TRUE(Microphone::Instance().IsRecording());
  ASSERT_TRUE(SpeakUntil("NativeRecordAsrCreate3(", 2000));
  EXPECT_NEAR(clock_->Seconds() - second, 10.0, 0.05);
  EXPECT_EQ(Last("NativeRecordAsrCreate3("), Answer(3, 202));
}

INSTANTIATE_TEST_SUITE_P(Ends, NativeRecordAsrEarlyEndTest,
                         ::testing::Values(EarlyEnd::Cancelled, EarlyEnd::MicrophoneRefused),
                         [](const auto& info) {
                           return std::string(info.param == EarlyEnd::Cancelled
                                                  ? "Cancelled"
                                                  : "MicrophoneRefused");
                         });

// A recognized utterance whose upload fails: the code reached so far.
TEST_F(NativeRecordAsrTest, AFailedUploadAnswers0) {
  merolin::update::GlobalSettings::config()->devType = "prod";
  Results({Result(2, "hello")});
  view_->PagePosts(Create(1, 0));
  ASSERT_TRUE(SpeakUntil("NativeRecordAsrCreate1("));
  EXPECT_EQ(Last("NativeRecordAsrCreate1("), Answer(1, 0));
  EXPECT_TRUE(log_.Contains(LogLevel::Exception, "未知的环境类型."));
  EXPECT_EQ(NativeRecordAsrCreateHandler::source, nullptr);
}

TEST_F(NativeRecordAsrTest, AServiceErrorAnswers202) {
  Results({R"({"code":4002,"message":"bad signature"})"});
  view_->PagePosts(Create(1, 0));
  ASSERT_TRUE(SpeakUntil("NativeRecordAsrCreate1("));
  EXPECT_EQ(Last("NativeRecordAsrCreate1("), Answer(1, 202));
  EXPECT_FALSE(Microphone::Instance().IsRecording());
  EXPECT_EQ(Uploads(), 0);
}

// Without the microphone permission neither recognition nor recording starts.
struct Refused {
  const char* name;
  bool registerDenial;  // else: no platform permission and no capture device
};

class MicrophoneRefusedTest : public NativeRecordAsrTest,
                              public ::testing::WithParamInterface<Refused> {};

TEST_P(MicrophoneRefusedTest, AnswersAre205) {
  std::shared_ptr<merolin::testing::AskedMicrophone> denial;
  if (GetParam().registerDenial) {
    denial = std::make_shared<merolin::testing::AskedMicrophone>(false);
    ravix::DependencyResolver::Register<merolin::services::IMicrophonePermission>(denial);
  } else {
    Microphone::Instance().SetDevice(nullptr);
  }
  view_->PagePosts(Create(1, 0));
  view_->PagePosts(R"({"method":"NativeSimpleRecordStart","id":2})");
  Settle(5);
  EXPECT_EQ(Last("NativeRecordAsrCreate1("), Answer(1, 205));
  EXPECT_EQ(
      Last("NativeSimpleRecordStart2("),
      merolin::bridge::answers::Record("NativeSimpleRecordStart", 2,
                                       merolin::speech::NativeSimpleRecordStartResponse{205}));
  EXPECT_TRUE(recognition_.Handshakes().empty());
  EXPECT_FALSE(Microphone::Instance().IsRecording());
  EXPECT_EQ(NativeRecordAsrCreateHandler::source, nullptr);
  if (denial) {
    EXPECT_EQ(denial->requests, 2);
  }
}

INSTANTIATE_TEST_SUITE_P(Permission, MicrophoneRefusedTest,
                         ::testing::Values(Refused{"Denied", true}, Refused{"NoDevice", false}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
