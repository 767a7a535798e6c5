// A process of its own: the first session's maximum-duration timer must be
// the first timer the process sets, so that its id is 0.
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>

#include "fakes/dev_recognition.h"
#include "fakes/tls_material.h"
#include "fakes/websocket_server.h"
#include "framework/async/cancellation.h"
#include "platform/audio/microphone.h"
#include "platform/settings/settings.h"
#include "speech/speech_recognizer_system2.h"
#include "support/manual_capture_device.h"
#include "support/runtime_fixture.h"

namespace {

using merolin::speech::SpeechRecognizerSystem2;

class RecognizerFirstTimerTest : public merolin::testing::RuntimeTest {
 protected:
  RecognizerFirstTimerTest() {
    merolin::testing::ServeRecognition(recognition_, peer_);
    merolin::platform::Settings settings;
    settings.caBundle = merolin::testing::TestCaCertificate().string();
    settings.recognitionHost = "127.0.0.1:" + std::to_string(recognition_.Port());
    merolin::platform::Settings::Install(settings);
    auto& system = SpeechRecognizerSystem2::instance();
    system.appid = peer_.appid;
    system.secretId = peer_.secretId;
    system.secretKey = peer_.secretKey;
    system.delayTime = 800;
  }
  ~RecognizerFirstTimerTest() override {
    auto& microphone = merolin::platform::Microphone::Instance();
    microphone.StopRecording();
    microphone.SetDevice(nullptr);
  }

  // Frames of 100 ms until `seconds` have passed since the test began, each
  // after a little real time for the connection.
  void RunTo(double seconds) {
    while (clock_->Seconds() < seconds) {
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
      FrameAfter(0.1);
    }
  }
  // Frames, the clock standing still, until the peer let in `count`
  // connections: none is still opening when the process ends.
  void LetIn(std::size_t count) {
    for (int i = 0; i < 2000 && recognition_.Handshakes().size() < count; ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
      Frame();
    }
    ASSERT_EQ(recognition_.Handshakes().size(), count);
  }

  const merolin::testing::DevRecognitionOptions peer_;
  merolin::testing::FakeWebSocketServer recognition_{
      merolin::testing::FakeWebSocketServer::Tls::Trusted};
  merolin::testing::ManualCaptureDevice& mic_ = merolin::testing::UseManualCapture();
};

TEST_F(RecognizerFirstTimerTest, ACancelledSessionTakesATimerWithId0Along) {
  auto& system = SpeechRecognizerSystem2::instance();
  ravix::CancellationTokenSource first;
  auto one = system.Recognizer(first.Token(), 0.8f, 10, 0);
  ASSERT_EQ(system.maxDurationIndex, 0) << "not the process's first timer";
  LetIn(1);
  RunTo(1);
  first.Cancel();
  Frame();
  ASSERT_TRUE(one.IsCanceled());

  ravix::CancellationTokenSource second;
  auto two = system.Recognizer(second.Token(), 0.8f, 10, 0);
  LetIn(2);
  RunTo(10.5);  // past the first session's ten seconds
  EXPECT_FALSE(two.IsCompleted());
  EXPECT_TRUE(merolin::platform::Microphone::Instance().IsRecording());
  RunTo(11.1);  // the second session's own ten seconds
  ASSERT_TRUE(two.IsCompleted());
  EXPECT_FALSE(std::get<0>(two.Result()));
  RunTo(11.6);  // the closing handshake, before the process ends
}

}  // namespace
