#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "../net/net_fixture.h"
#include "fakes/synthesis_frames.h"
#include "fakes/tls_material.h"
#include "fakes/websocket_server.h"
#include "platform/audio/audio_source.h"
#include "platform/log/app_log.h"
#include "platform/paths.h"
#include "platform/settings/settings.h"
#include "speech/speech_synthesizer_system.h"
#include "speech/volc_engine_tts.h"
#include "support/manual_audio_device.h"
#include "support/secret_markers.h"

namespace {

namespace markers = merolin::testing::markers;

using merolin::platform::Settings;
using merolin::speech::VolcEngineTTS;
using merolin::testing::FakeWebSocketServer;
using merolin::testing::WsStep;
using Bytes = VolcEngineTTS::Bytes;
using Chunks = VolcEngineTTS::Chunks;

using merolin::testing::AckFrame;
using merolin::testing::AudioFrame;
using merolin::testing::ErrorFrame;

// `frames` 16-bit samples counting up from `first`, little-endian.
std::string Pcm(int frames, int first) {
  std::string pcm;
  for (int i = 0; i < frames; ++i) {
    auto value = static_cast<std::uint16_t>(static_cast<std::int16_t>(first + i));
    pcm.push_back(static_cast<char>(value & 0xFF));
    pcm.push_back(static_cast<char>(value >> 8));
  }
  return pcm;
}

// A whole utterance against a TLS loopback peer, heard through an output the
// test pulls at the service's own rate.
class VolcEngineSpeakTest : public merolin::testing::NetTest {
 protected:
  VolcEngineSpeakTest() {
    Settings settings;
    settings.caBundle = merolin::testing::TestCaCertificate().string();
    settings.synthesisHost = "127.0.0.1:" + std::to_string(server_.Port());
    settings.synthesisUid = "123456789012345";
    Settings::Install(settings);
    // The lip sync's profile is among the built-in files.
    merolin::platform::PathOptions paths;
    paths.assetsDir = MEROLIN_ASSETS_SOURCE_DIR;
    merolin::platform::Paths::Configure(paths);
    tts_->appid = "app-1";
    tts_->Authorization = markers::kTtsToken;
  }

  ravix::Task<Chunks> Speak(std::string text = "hello",
                            VolcEngineTTS::CompleteAudio complete = nullptr) {
    return tts_->Speak(std::move(text), nullptr, "BV001", 1.1f, 0.9f, cancel_.Token(),
                       std::move(complete));
  }

  // Frames (the clock moving) and device pulls until `task` completes.
  bool Play(const ravix::Task<Chunks>& task) {
    return RunUntil(
        [&] {
          if (device_.isOpen()) device_.Pump();
          return task.IsCompleted();
        },
        0.01, 20000);
  }

  static std::string ErrorOf(const ravix::Task<Chunks>& task) {
    try {
      task.Result();
    } catch (const std::exception& error) {
      return error.what();
    }
    return "";
  }

  FakeWebSocketServer server_{FakeWebSocketServer::Tls::Trusted};
  merolin::testing::ManualOutputDevice& device_ =
      merolin::testing::UseManualOutput({24000, 1, 240});
  ravix::CancellationTokenSource cancel_;
  std::shared_ptr<VolcEngineTTS> tts_ = std::make_shared<VolcEngineTTS>();
};

TEST_F(VolcEngineSpeakTest, TheWholeUtterancePlaysInOrderAndTheChunksComeBack) {
  const std::vector<std::string> pcm = {Pcm(2400, 1), Pcm(2400, 2401), Pcm(1200, 4801)};
  server_.Script({WsStep::Receive(), WsStep::Binary(AckFrame()),
                  WsStep::Binary(AudioFrame(1, pcm[0])), WsStep::Binary(AudioFrame(2, pcm[1])),
                  WsStep::Binary(AudioFrame(-3, pcm[2]))});
  Chunks completed;
  merolin::platform::LogCapture log;
  auto task = Speak(std::string(951, 'a'),
                    [&](const Chunks& chunks, ravix::CancellationToken) { completed = chunks; });
  ASSERT_TRUE(Play(task));
  ASSERT_EQ(ErrorOf(task), "");
  Chunks expected;
  for (const auto& chunk : pcm) expected.emplace_back(chunk.begin(), chunk.end());
  EXPECT_EQ(task.Result(), expected);
  EXPECT_EQ(completed, expected);
  EXPECT_EQ(tts_->Duration(), 6000.0f / 24000.0f);

  // Every sample once, in order, after the silence before the start.
  std::vector<float> heard;
  for (float sample : device_.played) {
    if (!heard.empty() || sample != 0) heard.push_back(sample);
  }
  ASSERT_GE(heard.size(), 6000u);
  for (int i = 0; i < 6000; ++i) ASSERT_EQ(heard[i], static_cast<float>(i + 1) / 32767.0f) << i;

  // The request: one binary frame with the record, the token in the header only.
  auto handshakes = server_.Handshakes();
  ASSERT_EQ(handshakes.size(), 1u);
  EXPECT_EQ(handshakes[0].request.target, "/api/v1/tts/ws_binary");
  EXPECT_EQ(handshakes[0].request.Header("Authorization"),
            "Bearer;" + std::string(markers::kTtsToken));
  auto received = server_.Received();
  ASSERT_FALSE(received.empty());
  const std::string& frame = received[0].data;
  EXPECT_TRUE(received[0].binary);
  EXPECT_EQ(frame.substr(0, 4), std::string("\x11\x10\x10\x00", 4));
  auto json = nlohmann::json::parse(frame.substr(8));
  EXPECT_EQ(json["app"]["appid"], "app-1");
  EXPECT_EQ(json["user"]["uid"], "123456789012345");
  EXPECT_EQ(json["request"]["text"], std::string(950, 'a'));
  EXPECT_EQ(json["audio"]["speed_ratio"].get<double>(), static_cast<double>(1.1f));
  for (const auto& entry : log.Entries()) {
    EXPECT_EQ(entry.text.find(markers::kTtsToken), std::string::npos) << entry.text;
  }
  // The source made for the speech is gone with it.
  EXPECT_EQ(tts_->CreatedAudioSource(), nullptr);
}

TEST_F(VolcEngineSpeakTest, AnErrorFrameFailsTheTaskAndStillHandsOverTheChunks) {
  server_.Script({WsStep::Receive(), WsStep::Binary(AudioFrame(1, Pcm(240, 1))),
                  WsStep::Binary(ErrorFrame(3001, "voice unknown"))});
  std::size_t handed = 0;
  auto task =
      Speak("hi", [&](const Chunks& chunks, ravix::CancellationToken) { handed = chunks.size(); });
  ASSERT_TRUE(Play(task));
  EXPECT_EQ(ErrorOf(task), "TTS Error:voice unknown");
  EXPECT_EQ(handed, 1u);
}

TEST_F(VolcEngineSpeakTest, ACancelAfterTheLastChunkStopsTheSoundAtOnce) {
  server_.Script({WsStep::Receive(), WsStep::Binary(AudioFrame(-1, Pcm(24000, 1)))});
  auto task = Speak();
  ASSERT_TRUE(RunUntil([&] {
    if (device_.isOpen()) device_.Pump();
    return tts_->HasClip() && !device_.played.empty() && device_.played.back() != 0;
  }));
  cancel_.Cancel();
  ASSERT_TRUE(Play(task));
  EXPECT_EQ(ErrorOf(task), "用户取消 异步状态返回.");
  auto after = device_.Pump(4);
  EXPECT_THAT(after, ::testing::Each(0.0f));
}

TEST_F(VolcEngineSpeakTest, ConnectionsThatFailOrTalkNonsenseEndTheSession) {
  struct Case {
    const char* name;
    std::vector<WsStep> script;
    const char* reason;
  };
  const std::vector<Case> cases = {
      {"truncated",
       {WsStep::Receive(), WsStep::Binary(std::string("\x11\xB1\x10\x00\x00", 5))},
       "TTS Error:truncated frame"},
      {"unknown type",
       {WsStep::Receive(), WsStep::Binary(std::string("\x11\x30\x10\x00", 4) + "what")},
       "TTS Error:undefined message type!"},
      {"cut", {WsStep::Receive(), WsStep::Cut()}, "连接TTS失败."},
      {"closed before the last chunk",
       {WsStep::Receive(), WsStep::Binary(AudioFrame(1, Pcm(240, 1))), WsStep::Close(1000, "bye")},
       "连接TTS失败.the service closed the connection"},
  };
  for (const auto& [name, script, reason] : cases) {
    SCOPED_TRACE(name);
    server_.Script(script);
    tts_ = std::make_shared<VolcEngineTTS>();
    auto task = Speak();
    ASSERT_TRUE(Play(task));
    EXPECT_THAT(ErrorOf(task), ::testing::StartsWith(reason));
  }
}

TEST_F(VolcEngineSpeakTest, AnUntrustedCertificateIsRefused) {
  FakeWebSocketServer untrusted(FakeWebSocketServer::Tls::Untrusted);
  Settings settings = Settings::Current();
  settings.synthesisHost = "127.0.0.1:" + std::to_string(untrusted.Port());
  Settings::Install(settings);
  auto task = Speak();
  ASSERT_TRUE(Play(task));
  EXPECT_THAT(ErrorOf(task), ::testing::StartsWith("连接TTS失败."));
  EXPECT_TRUE(untrusted.Received().empty());
}

// The speech front hands its credentials to each session, and plays through
// the lip sync's source only when the mouth is to move.
TEST_F(VolcEngineSpeakTest, TheSpeechFrontUsesTheLipSyncOnlyForAMovingMouth) {
  using merolin::speech::SpeechSynthesizerSystem;
  auto& front = SpeechSynthesizerSystem::instance();
  front.appid = "front-app";
  front.Authorization = std::string(markers::kTtsToken) + "front";
  server_.Script({WsStep::Receive(), WsStep::Binary(AudioFrame(-1, Pcm(480, 1)))});
  for (bool mouth : {false, true}) {
    SCOPED_TRACE(mouth);
    auto speak = front.SpeakTextAsync("hi", mouth, "BV001", 1.0f, 1.0f, {}, nullptr);
    ASSERT_TRUE(RunUntil(
        [&] {
          if (device_.isOpen()) device_.Pump();
          return speak.IsCompleted();
        },
        0.01, 20000));
    EXPECT_NO_THROW(speak.Result());
    EXPECT_EQ(front.lipSyncObject() != nullptr, mouth);
  }
  auto handshakes = server_.Handshakes();
  ASSERT_EQ(handshakes.size(), 2u);
  EXPECT_EQ(handshakes[1].request.Header("Authorization"),
            "Bearer;" + std::string(markers::kTtsToken) + "front");
  auto json = nlohmann::json::parse(server_.Received()[0].data.substr(8));
  EXPECT_EQ(json["app"]["appid"], "front-app");
}

}  // namespace
