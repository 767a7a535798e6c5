#include "speech/tx_asr_controller.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>

#include <chrono>
#include <limits>
#include <memory>
#include <regex>
#include <set>
#include <stdexcept>
#include <string>
#include <vector>

#include "../net/net_fixture.h"
#include "fakes/tls_material.h"
#include "fakes/websocket_server.h"
#include "platform/audio/microphone.h"
#include "platform/log/app_log.h"
#include "platform/settings/settings.h"
#include "support/manual_capture_device.h"
#include "support/secret_markers.h"

namespace {

using merolin::platform::LogCapture;
using merolin::platform::LogLevel;
using merolin::platform::Microphone;
using merolin::platform::Settings;
using merolin::speech::TxASRController;
using merolin::speech::TxBuilder;
using merolin::testing::FakeWebSocketServer;
using merolin::testing::WsHandshake;
using merolin::testing::WsReceived;
using merolin::testing::WsStep;
using Audio = TxASRController::Audio;
using Bytes = TxASRController::Bytes;

const std::string kSecretKey = std::string(merolin::testing::markers::kAsrSecretKey) + "/+=";
const std::string kSecretId = merolin::testing::markers::kAsrSecretId;

TxBuilder EnglishBuilder() {
  TxBuilder builder;
  builder.appid = "1250000001";
  builder.secretid = kSecretId;
  builder.secretkey = kSecretKey;
  builder.engine_model_type = "16k_en";
  builder.voice_format = 1;
  builder.needvad = 1;
  builder.vad_silence_time = 1000;
  return builder;
}

// The signature as the service computes it, with OpenSSL itself: the Base64
// of the HMAC-SHA1 of the signed text.
std::string ServiceSignature(const std::string& key, const std::string& text) {
  unsigned char mac[EVP_MAX_MD_SIZE];
  unsigned int size = 0;
  HMAC(EVP_sha1(), key.data(), static_cast<int>(key.size()),
       reinterpret_cast<const unsigned char*>(text.data()), text.size(), mac, &size);
  std::string base64(4 * ((size + 2) / 3) + 1, '\0');
  base64.resize(static_cast<std::size_t>(EVP_EncodeBlock(
      reinterpret_cast<unsigned char*>(base64.data()), mac, static_cast<int>(size))));
  return base64;
}

std::string PercentDecode(const std::string& text) {
  std::string out;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '%' && i + 2 < text.size()) {
      out.push_back(static_cast<char>(std::stoi(text.substr(i + 1, 2), nullptr, 16)));
      i += 2;
    } else {
      out.push_back(text[i]);
    }
  }
  return out;
}

// An address split where its signature starts.
struct Signed {
  std::string text;       // what was signed: the address without the scheme
  std::string signature;  // as written in the address
};

Signed Split(const std::string& address) {
  const auto at = address.rfind("&signature=");
  if (!address.starts_with("wss://") || at == std::string::npos) return {};
  return {address.substr(6, at - 6), address.substr(at + 11)};
}

long long UnixNow() {
  return std::chrono::floor<std::chrono::seconds>(
             std::chrono::system_clock::now().time_since_epoch())
      .count();
}

TEST(TxASRControllerSamples, ConvertToLittleEndianPcmRoundingHalvesToEven) {
  struct Case {
    float sample;
    std::uint8_t low, high;
  };
  const std::vector<Case> cases = {
      {1.0f, 0xFF, 0x7F}, {-1.0f, 0x01, 0x80}, {0.5f, 0x00, 0x40}, {0.0f, 0x00, 0x00}};
  for (const auto& [sample, low, high] : cases) {
    SCOPED_TRACE(sample);
    const float samples[] = {sample};
    EXPECT_EQ(TxASRController::ConvertAudioClipDataToInt16ByteArray(samples), (Bytes{low, high}));
  }
  const std::vector<float> run = {0.5f, -1.0f, 1.0f};
  EXPECT_EQ(TxASRController::ConvertAudioClipDataToInt16ByteArray(run),
            (Bytes{0x00, 0x40, 0x01, 0x80, 0xFF, 0x7F}));
  for (float outside : {1.001f, -1.0001f, std::numeric_limits<float>::quiet_NaN()}) {
    SCOPED_TRACE(outside);
    const float samples[] = {0.0f, outside};
    EXPECT_THROW(TxASRController::ConvertAudioClipDataToInt16ByteArray(samples),
                 std::overflow_error);
  }
}

class TxASRControllerSigning : public ::testing::Test {
 protected:
  TxASRControllerSigning() {
    Settings settings;
    settings.recognitionHost = "asr.example.test:443";
    Settings::Install(settings);
  }
};

// The worked example of the service's documentation.
TEST_F(TxASRControllerSigning, ReproducesTheServicesWorkedExample) {
  const std::string text =
      "asr.cloud.tencent.com/asr/v2/"
      "1259228442?engine_model_type=16k_zh&expired=1592380492&filter_dirty=1&filter_modal=1&"
      "filter_punc=1&needvad=1&nonce=1592294092123&secretid=AKIDoQq1zhZMN8dv0psmvud6OUKuGPO7pu0r&"
      "timestamp=1592294092&voice_format=1&voice_id=RnKu9FODFHK5FPpsrN";
  EXPECT_EQ(TxASRController::SignedAddress(text, "kFpwoX5RYQ2SkqpeHgqmSzHK7h3A2fni"),
            "wss://" + text + "&signature=HepdTRX6u155qIPKNKC%2B3U0j1N0%3D");
}

TEST_F(TxASRControllerSigning, TheAddressNamesTheParametersInKeyOrderFreshEachTime) {
  LogCapture log;
  auto controller = EnglishBuilder().Build();
  EXPECT_TRUE(
      log.Contains(LogLevel::Debug,
                   "初始化参数{\"secretid\":\"MRKA…(20 chars)\",\"engine_model_type\":\"16k_en\","
                   "\"voice_format\":1,\"needvad\":1,\"vad_silence_time\":1000}"));
  EXPECT_EQ(controller->app_id_, "1250000001");
  EXPECT_EQ(controller->secret_id_, kSecretId);
  EXPECT_EQ(controller->host_, "asr.example.test:443");
  EXPECT_EQ(controller->delayTime, 5000);
  EXPECT_FALSE(controller->webSocketIndex);

  const std::regex form(
      "wss://asr\\.example\\.test:443/asr/v2/1250000001\\?engine_model_type=16k_en&expired=(\\d+)&"
      "needvad=1&nonce=(\\d+)&secretid=" +
      kSecretId +
      "&timestamp=(\\d+)&vad_silence_time=1000&voice_"
      "format=1&voice_id=([0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12})&"
      "signature=([A-Za-z0-9%]+)");
  std::set<std::string> voiceIds;
  for (int i = 0; i < 2; ++i) {
    const auto before = UnixNow();
    const std::string address = controller->ParseURI();
    const auto after = UnixNow();
    std::smatch match;
    ASSERT_TRUE(std::regex_match(address, match, form)) << address;
    const long long expired = std::stoll(match[1]), timestamp = std::stoll(match[3]);
    EXPECT_THAT(expired - timestamp, ::testing::AnyOf(864000, 864001));
    EXPECT_GE(timestamp, before);
    EXPECT_LE(timestamp, after);
    EXPECT_LE(std::stoll(match[2]), 999'999'999);
    voiceIds.insert(match[4]);
    const auto [text, signature] = Split(address);
    EXPECT_EQ(PercentDecode(signature), ServiceSignature(kSecretKey, text));
    EXPECT_EQ(address.find(kSecretKey), std::string::npos);
  }
  EXPECT_EQ(voiceIds.size(), 2u);
  // The address carries the secret id; no log line does, whole.
  for (const auto& entry : log.Entries()) {
    EXPECT_EQ(entry.text.find(kSecretKey), std::string::npos) << entry.text;
    EXPECT_EQ(entry.text.find(kSecretId), std::string::npos) << entry.text;
  }
}

TEST_F(TxASRControllerSigning, ParametersWithoutAValueStayOutOfTheAddress) {
  TxBuilder builder = EnglishBuilder();
  builder.needvad.reset();
  builder.vad_silence_time.reset();
  const std::string address = builder.Build()->ParseURI();
  EXPECT_TRUE(std::regex_match(
      address,
      std::regex("wss://asr\\.example\\.test:443/asr/v2/"
                 "1250000001\\?engine_model_type=16k_en&expired=\\d+&nonce=\\d+&secretid=" +
                 kSecretId +
                 "&timestamp=\\d+&voice_format=1&voice_id=[0-9a-f-]{36}&"
                 "signature=[A-Za-z0-9%]+")))
      << address;
}

// Signatures vary enough that a few dozen addresses show each of the three
// Base64 letters that must be escaped.
TEST_F(TxASRControllerSigning, TheSignaturesBase64LettersArePercentEncoded) {
  auto controller = EnglishBuilder().Build();
  std::set<std::string> escapes;
  for (int i = 0; i < 500 && escapes.size() < 3; ++i) {
    const auto signature = Split(controller->ParseURI()).signature;
    ASSERT_TRUE(std::regex_match(signature, std::regex("([A-Za-z0-9]|%2B|%2F|%3D)+"))) << signature;
    for (const char* escape : {"%2B", "%2F", "%3D"}) {
      if (signature.find(escape) != std::string::npos) escapes.insert(escape);
    }
  }
  EXPECT_EQ(escapes, (std::set<std::string>{"%2B", "%2F", "%3D"}));
}

// Greetings, the last message and nonsense end nothing: only results and
// error codes do.
TEST_F(TxASRControllerSigning, MessagesWithoutAResultChangeNothing) {
  auto controller = EnglishBuilder().Build();
  int finals = 0;
  controller->onAsrCallBack = [&](const std::string&, const Audio&) { ++finals; };
  controller->WebSocket_OnMessage(0, R"({"code":0,"message":"success","voice_id":"v"})");
  controller->WebSocket_OnMessage(0, R"({"code":0,"message":"success","final":1})");
  EXPECT_THROW(controller->WebSocket_OnMessage(0, "{\"code\":"), merolin::bridge::JsonError);
  EXPECT_THROW(controller->WebSocket_OnMessage(0, "[1]"), merolin::bridge::JsonError);
  EXPECT_EQ(finals, 0);
  EXPECT_FALSE(controller->cancelTokenSource);
}

// A microphone the test speaks into by hand, on the main thread.
// One 10 ms segment of a single value.
std::vector<float> Segment(float value) { return std::vector<float>(160, value); }

std::string ResultText(int sliceType, const std::string& text) {
  return R"({"code":0,"message":"success","voice_id":"v","message_id":"m","result":{"slice_type":)" +
         std::to_string(sliceType) +
         R"(,"index":0,"start_time":0,"end_time":100,"voice_text_str":")" + text +
         R"(","word_size":0,"word_list":[]}})";
}

const std::string kAuthFailure = R"({"code":4002,"message":"鉴权失败"})";

// Answers each message from the client with the next of `answers`, then
// listens on.
std::vector<WsStep> AnswerEachMessage(std::vector<std::vector<WsStep>> answers,
                                      std::size_t next = 0) {
  if (next == answers.size()) return {};
  return {WsStep::Respond([answers, next](const WsReceived&) {
    auto steps = answers[next];
    auto rest = AnswerEachMessage(answers, next + 1);
    steps.insert(steps.end(), rest.begin(), rest.end());
    return steps;
  })};
}

// Whole utterances against a loopback recognition service over TLS that
// checks each address's signature with its own copy of the secret, and a
// microphone the test speaks into. The service answers each audio message
// with the next scripted result, so results come when the test says.
class TxASRControllerSession : public merolin::testing::NetTest {
 protected:
  TxASRControllerSession() {
    Settings settings;
    settings.caBundle = merolin::testing::TestCaCertificate().string();
    settings.recognitionHost = host_;
    Settings::Install(settings);
    microphone_ = &merolin::testing::UseManualCapture();
  }
  ~TxASRControllerSession() override {
    controller_.reset();
    Microphone::Instance().StopRecording();
  }

  // A handshake whose signature does not hold gets the authentication
  // failure; one that does gets the greeting, then `answers`.
  void Serve(std::vector<std::vector<WsStep>> answers) {
    server_.ScriptEach([host = host_, answers](const WsHandshake& handshake) {
      const auto [text, signature] = Split("wss://" + host + handshake.request.target);
      if (text.empty() || PercentDecode(signature) != ServiceSignature(kSecretKey, text)) {
        return std::vector<WsStep>{WsStep::Text(kAuthFailure)};
      }
      auto steps = std::vector<WsStep>{WsStep::Text(R"({"code":0,"message":"success"})")};
      auto rest = AnswerEachMessage(answers);
      steps.insert(steps.end(), rest.begin(), rest.end());
      return steps;
    });
  }

  void Begin(TxBuilder builder = EnglishBuilder()) {
    controller_ = builder.Build();
    controller_->onAsrCallBack = [this](const std::string& text, const Audio& audio) {
      finals_.push_back({text, audio});
    };
    controller_->onAsrRealTimeCallBack = [this](const std::string& text, const Audio&) {
      interims_.push_back(text);
    };
    controller_->Start();
    controller_->StartCapsAudio();
  }

  // One segment, then frames until the controller has handled the result
  // the service answers it with (each one is logged as it comes).
  void SpeakAndHear(float value) {
    const auto before = log_.Count(LogLevel::Debug, "voice_text_str");
    microphone_->Speak(1, value);
    ASSERT_TRUE(RunUntil([&] { return log_.Count(LogLevel::Debug, "voice_text_str") > before; }));
  }

  struct Final {
    std::string text;
    Audio audio;
  };

  LogCapture log_;
  FakeWebSocketServer server_{FakeWebSocketServer::Tls::Trusted};
  const std::string host_ = "127.0.0.1:" + std::to_string(server_.Port());
  merolin::testing::ManualCaptureDevice* microphone_ = nullptr;
  std::shared_ptr<TxASRController> controller_;
  std::vector<Final> finals_;
  std::vector<std::string> interims_;
};

TEST_F(TxASRControllerSession, TheUtteranceEndsOnceAWaitAfterTheLastResult) {
  Serve({{WsStep::Text(ResultText(0, "he"))},
         {WsStep::Text(ResultText(1, "hello"))},
         {WsStep::Text(ResultText(1, "hello world"))}});
  Begin();
  ASSERT_TRUE(Microphone::Instance().IsRecording());
  EXPECT_EQ(microphone_->openedFrequency, 16000);
  EXPECT_EQ(microphone_->openedBlockFrames, 160);
  // Spoken before the connection is open: it waits for it.
  SpeakAndHear(0.5f);
  EXPECT_TRUE(log_.Contains(LogLevel::Debug, "ASR连接成功"));
  // Each result comes less than the wait after the one before.
  FrameAfter(3.0);
  SpeakAndHear(-1.0f);
  FrameAfter(3.0);
  SpeakAndHear(1.0f);
  EXPECT_EQ(interims_, (std::vector<std::string>{"hello", "hello world"}));

  FrameAfter(4.9);
  EXPECT_TRUE(finals_.empty());
  EXPECT_TRUE(Microphone::Instance().IsRecording());
  FrameAfter(0.2);
  ASSERT_EQ(finals_.size(), 1u);
  EXPECT_EQ(finals_[0].text, "hello world");
  const Audio expected = {TxASRController::ConvertAudioClipDataToInt16ByteArray(Segment(0.5f)),
                          TxASRController::ConvertAudioClipDataToInt16ByteArray(Segment(-1.0f)),
                          TxASRController::ConvertAudioClipDataToInt16ByteArray(Segment(1.0f))};
  EXPECT_EQ(finals_[0].audio, expected);
  EXPECT_EQ(controller_->rawAudio, expected);
  EXPECT_FALSE(Microphone::Instance().IsRecording());
  FrameAfter(10.0);
  EXPECT_EQ(finals_.size(), 1u);

  // What the service heard: every segment once, as binary PCM.
  const auto received = server_.Received();
  ASSERT_EQ(received.size(), 3u);
  for (std::size_t i = 0; i < received.size(); ++i) {
    EXPECT_TRUE(received[i].binary);
    EXPECT_EQ(received[i].data, std::string(expected[i].begin(), expected[i].end()));
  }
  const auto handshakes = server_.Handshakes();
  ASSERT_EQ(handshakes.size(), 1u);
  EXPECT_EQ(handshakes[0].request.target.find(kSecretKey), std::string::npos);
  for (const auto& entry : log_.Entries()) {
    EXPECT_EQ(entry.text.find(kSecretKey), std::string::npos) << entry.text;
  }
  controller_->Release();
  EXPECT_FALSE(controller_->webSocketIndex);
}

TEST_F(TxASRControllerSession, AFinalSentenceEndsTheUtteranceAtOnce) {
  Serve({{WsStep::Text(ResultText(0, "go"))}, {WsStep::Text(ResultText(2, "good morning"))}});
  Begin();
  SpeakAndHear(0.1f);
  SpeakAndHear(0.2f);
  ASSERT_EQ(finals_.size(), 1u);
  EXPECT_EQ(finals_[0].text, "good morning");
  EXPECT_EQ(finals_[0].audio.size(), 2u);
  EXPECT_FALSE(Microphone::Instance().IsRecording());
  // The wait the first result started was cancelled.
  FrameAfter(6.0);
  EXPECT_EQ(finals_.size(), 1u);
}

// A service error and an address whose signature does not hold both report
// "" with no audio and leave the microphone off; the connection is the
// owner's to release.
TEST_F(TxASRControllerSession, AServiceErrorReportsNothingRecognized) {
  struct Case {
    const char* name;
    std::vector<std::vector<WsStep>> answers;
    std::string secretKey;  // the builder's; the service knows its own
    std::string logged;
  };
  const std::vector<Case> cases = {
      {"error code",
       {{WsStep::Text(ResultText(0, "x")), WsStep::Text(R"({"code":4008,"message":"timeout"})"),
         WsStep::Close(1000, "")}},
       kSecretKey,
       "ASR连接关闭"},
      {"wrong signature", {}, "not-the-secret", kAuthFailure},
  };
  for (const auto& [name, answers, secretKey, logged] : cases) {
    SCOPED_TRACE(name);
    LogCapture log;
    finals_.clear();
    Serve(answers);
    TxBuilder builder = EnglishBuilder();
    builder.secretkey = secretKey;
    Begin(builder);
    microphone_->Speak(1, 0.3f);
    ASSERT_TRUE(RunUntil([&] { return !finals_.empty(); }));
    Settle(30);
    ASSERT_EQ(finals_.size(), 1u);
    EXPECT_EQ(finals_[0].text, "");
    EXPECT_TRUE(finals_[0].audio.empty());
    EXPECT_FALSE(Microphone::Instance().IsRecording());
    EXPECT_TRUE(controller_->webSocketIndex);
    EXPECT_TRUE(RunUntil([&] { return log.Contains(LogLevel::Debug, logged); }));
    FrameAfter(6.0);
    EXPECT_EQ(finals_.size(), 1u);
    controller_->Release();
  }
}

TEST_F(TxASRControllerSession, AConnectionErrorReleasesTheConnection) {
  FakeWebSocketServer untrusted(FakeWebSocketServer::Tls::Untrusted);
  Settings settings = Settings::Current();
  settings.recognitionHost = "127.0.0.1:" + std::to_string(untrusted.Port());
  Settings::Install(settings);
  Begin();
  microphone_->Speak(1, 0.3f);
  ASSERT_TRUE(RunUntil([&] { return !finals_.empty(); }));
  EXPECT_EQ(finals_[0].text, "");
  EXPECT_TRUE(finals_[0].audio.empty());
  EXPECT_FALSE(controller_->webSocketIndex);
  EXPECT_FALSE(Microphone::Instance().IsRecording());
  EXPECT_TRUE(log_.Contains(LogLevel::Debug, "ASR连接失败"));
  EXPECT_TRUE(untrusted.Received().empty());
}

TEST_F(TxASRControllerSession, AMicrophoneThatDoesNotStartReportsNothingRecognized) {
  Serve({});
  microphone_->refuse = true;
  Begin();
  ASSERT_EQ(finals_.size(), 1u);
  EXPECT_EQ(finals_[0].text, "");
  EXPECT_FALSE(Microphone::Instance().IsRecording());
  Settle(30);
  EXPECT_TRUE(server_.Received().empty());
}

// The owner may drop the controller at any time: nothing it registered with
// the connection, the microphone or the timers may reach it afterwards.
TEST_F(TxASRControllerSession, ADroppedControllerHearsNothingMore) {
  Serve({{WsStep::Text(ResultText(0, "a"))},
         {WsStep::Pause(std::chrono::milliseconds(50)), WsStep::Text(ResultText(1, "ab"))}});
  Begin();
  SpeakAndHear(0.1f);
  const std::weak_ptr<TxASRController> weak = controller_;
  microphone_->Speak(1, 0.2f);
  controller_.reset();
  EXPECT_TRUE(weak.expired());
  EXPECT_FALSE(Microphone::Instance().IsRecording());
  FrameAfter(6.0);
  Settle(100);
  EXPECT_TRUE(finals_.empty());
  EXPECT_TRUE(interims_.empty());
}

}  // namespace
