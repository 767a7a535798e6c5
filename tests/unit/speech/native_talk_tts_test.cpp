#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "../net/net_fixture.h"
#include "bridge/answers.h"
#include "bridge/dispatcher.h"
#include "bridge/handlers/audio_handlers.h"
#include "fakes/dev_storage.h"
#include "fakes/synthesis_frames.h"
#include "fakes/tls_material.h"
#include "fakes/websocket_server.h"
#include "platform/crypto/crypto.h"
#include "platform/paths.h"
#include "platform/settings/settings.h"
#include "speech/native_talk_tts_handler.h"
#include "support/manual_audio_device.h"
#include "support/recording_web_view.h"
#include "support/secret_markers.h"
#include "support/test_keys.h"
#include "update/config_text.h"

namespace {

namespace markers = merolin::testing::markers;

using merolin::platform::Settings;
using merolin::speech::NativeTalkResponse;
using merolin::speech::NativeTalkTtsHandler;
using merolin::testing::FakeHttpServer;
using merolin::testing::FakeWebSocketServer;
using merolin::testing::RecordingWebView;
using merolin::testing::WsStep;
using Bytes = NativeTalkTtsHandler::Bytes;

using merolin::testing::AudioFrame;

std::string Pcm(int frames, int seed) {
  std::string pcm;
  for (int i = 0; i < frames; ++i) {
    auto value = static_cast<std::uint16_t>(static_cast<std::int16_t>((i * seed) % 20000 - 10000));
    pcm.push_back(static_cast<char>(value & 0xFF));
    pcm.push_back(static_cast<char>(value >> 8));
  }
  return pcm;
}

std::string TalkMessage(int id, bool mouth, const std::string& text = "hello") {
  return R"({"method":"NativeTalkTts","id":)" + std::to_string(id) + R"(,"text":")" + text +
         R"(","isOpenMouthType":)" + (mouth ? "true" : "false") + R"(,"voiceType":"BV001"})";
}

std::string Answer(int id, std::int32_t code, const std::string& url = "") {
  return merolin::bridge::answers::Record("NativeTalkTts", id, NativeTalkResponse{code, url});
}

TEST(NativeTalkWaveTest, TheWaveFileHoldsTheChunksBehindItsHeader) {
  auto wav = NativeTalkTtsHandler::WriteToWave({Bytes(20000, 1), Bytes(28000, 2)}, 24000);
  ASSERT_EQ(wav.size(), 48044u);
  auto u32 = [&](std::size_t at) {
    return static_cast<std::uint32_t>(wav[at] | wav[at + 1] << 8 | wav[at + 2] << 16 |
                                      wav[at + 3] << 24);
  };
  auto u16 = [&](std::size_t at) { return static_cast<std::uint16_t>(wav[at] | wav[at + 1] << 8); };
  EXPECT_EQ(std::string(wav.begin(), wav.begin() + 4), "RIFF");
  EXPECT_EQ(u32(4), 48036u);
  EXPECT_EQ(std::string(wav.begin() + 8, wav.begin() + 16), "WAVEfmt ");
  EXPECT_EQ(u32(16), 16u);
  EXPECT_EQ(u16(20), 1);
  EXPECT_EQ(u16(22), 1);
  EXPECT_EQ(u32(24), 24000u);
  EXPECT_EQ(u32(28), 48000u);
  EXPECT_EQ(u16(32), 2);
  EXPECT_EQ(u16(34), 16);
  EXPECT_EQ(std::string(wav.begin() + 36, wav.begin() + 40), "data");
  EXPECT_EQ(u32(40), 48000u);
  EXPECT_EQ(wav[44], 1);
  EXPECT_EQ(wav[44 + 20000], 2);
  EXPECT_EQ(NativeTalkTtsHandler::BytesPerSample(16), 2);
}

// The page's talk against a TLS synthesis peer and the dev upload services,
// heard through an output the test pulls.
class NativeTalkTtsTest : public merolin::testing::NetTest {
 protected:
  NativeTalkTtsTest() {
    Settings settings;
    settings.caBundle = merolin::testing::TestCaCertificate().string();
    settings.synthesisHost = "127.0.0.1:" + std::to_string(synthesis_.Port());
    settings.synthesisUid = "123456789012345";
    settings.uploadSigningHostPre = upload_.BaseUrl();
    settings.uploadSigningHostOnline = upload_.BaseUrl();
    settings.uploadPublicKey =
        merolin::platform::crypto::Base64Encode(merolin::testing::TestRsaKey().publicDer);
    settings.uploadStorageEndpoint =
        "http://{bucket}.cos.{region}.localhost:" + std::to_string(upload_.Port());
    Settings::Install(settings);
    // The lip sync's profile is among the built-in files.
    merolin::platform::PathOptions paths;
    paths.assetsDir = MEROLIN_ASSETS_SOURCE_DIR;
    merolin::platform::Paths::Configure(paths);
    merolin::update::ConfigText config;
    config.devType = "qa";
    merolin::update::GlobalSettings::config() = config;
    view_ = &runtime_.CreateSceneObject("WebViewObject").AddComponent<RecordingWebView>();
    view_->Init({.message = [this](const std::string& msg) { dispatcher_.Dispatch(view_, msg); }});
  }
  ~NativeTalkTtsTest() override {
    merolin::update::GlobalSettings::config().reset();
    NativeTalkTtsHandler::source.reset();
  }

  void Speech(std::vector<std::string> chunks) {
    std::vector<WsStep> steps{WsStep::Receive()};
    for (std::size_t i = 0; i < chunks.size(); ++i) {
      auto sequence = static_cast<std::int32_t>(i + 1);
      steps.push_back(
          WsStep::Binary(AudioFrame(i + 1 == chunks.size() ? -sequence : sequence, chunks[i])));
    }
    synthesis_.Script(std::move(steps));
  }

  bool HasScript(const std::string& script) const {
    const auto& scripts = view_->scripts();
    return std::find(scripts.begin(), scripts.end(), script) != scripts.end();
  }

  // Frames and device pulls until the page has heard `script`.
  bool UntilPageHears(const std::string& script) {
    return RunUntil(
        [&] {
          if (device_.isOpen()) device_.Pump();
          return HasScript(script);
        },
        0.01, 20000);
  }

  std::size_t Count(std::string_view fragment) const {
    return static_cast<std::size_t>(std::count_if(
        view_->scripts().begin(), view_->scripts().end(),
        [&](const std::string& script) { return script.find(fragment) != std::string::npos; }));
  }

  FakeWebSocketServer synthesis_{FakeWebSocketServer::Tls::Trusted};
  FakeHttpServer upload_;
  merolin::testing::DevStorage storage_{
      upload_, {.signingKeyDer = merolin::testing::TestRsaKey().privateDer}};
  merolin::testing::ManualOutputDevice& device_ =
      merolin::testing::UseManualOutput({24000, 1, 240});
  merolin::bridge::Dispatcher dispatcher_;
  RecordingWebView* view_ = nullptr;
};

TEST_F(NativeTalkTtsTest, TheSpokenTextIsAnsweredWithTheAddressOfItsUploadedWave) {
  const std::vector<std::string> chunks = {Pcm(2400, 7), Pcm(2400, 11), Pcm(1200, 13)};
  Speech(chunks);
  merolin::bridge::NativePlayAudioHandler::cache["https://x.test/a.mp3"] = nullptr;
  view_->PagePosts(TalkMessage(1, false));
  EXPECT_TRUE(merolin::bridge::NativePlayAudioHandler::cache.empty());
  ASSERT_TRUE(RunUntil(
      [&] {
        if (device_.isOpen()) device_.Pump();
        return Count("NativeTalkTts1(") > 0;
      },
      0.01, 20000));
  const auto& answer = view_->scripts().back();
  auto start = answer.find(upload_.Url("/cdn/"));
  ASSERT_NE(start, std::string::npos) << answer;
  auto end = answer.find(".wav", start);
  auto key = answer.substr(start + upload_.Url("/cdn/").size(),
                           end + 4 - start - upload_.Url("/cdn/").size());
  EXPECT_EQ(answer, Answer(1, 200, upload_.Url("/cdn/") + key));
  std::vector<Bytes> list;
  for (const auto& chunk : chunks) list.emplace_back(chunk.begin(), chunk.end());
  auto wav = NativeTalkTtsHandler::WriteToWave(list, 24000);
  EXPECT_EQ(storage_.Object(key), std::string(wav.begin(), wav.end()));
  // No mouth was asked for: only the reset reaches the page.
  EXPECT_EQ(Count("NativeMouthType("), 1u);
  EXPECT_TRUE(HasScript(merolin::bridge::events::NativeMouthTypeReset()));
}

TEST_F(NativeTalkTtsTest, ASecondTalkIsRefusedWhileTheFirstRunsAndACancelAnswers204) {
  Speech({Pcm(24000, 3), Pcm(24000, 5), Pcm(24000, 7)});
  view_->PagePosts(TalkMessage(1, true));
  merolin::bridge::NativePlayAudioHandler::cache["https://x.test/a.mp3"] = nullptr;
  view_->PagePosts(TalkMessage(2, true));
  EXPECT_TRUE(HasScript(Answer(2, 203))) << ::testing::PrintToString(view_->scripts());
  EXPECT_TRUE(merolin::bridge::NativePlayAudioHandler::cache.empty());
  // The mouth moves while the speech plays; then the page cancels.
  ASSERT_TRUE(RunUntil(
      [&] {
        if (device_.isOpen()) device_.Pump();
        return Count(R"(NativeMouthType("[{)") > 0;
      },
      0.01, 20000));
  auto mouth = std::find_if(view_->scripts().begin(), view_->scripts().end(), [](const auto& s) {
    return s.find(R"(NativeMouthType("[{)") != std::string::npos;
  });
  for (const char* shape : {"A", "I", "U", "E", "O", "N"}) {
    EXPECT_NE(mouth->find(std::string(R"(\"phoneme\":\")") + shape), std::string::npos) << shape;
  }
  view_->PagePosts(R"({"method":"NativeTalkTtsCancel","id":3})");
  ASSERT_TRUE(UntilPageHears(Answer(1, 204)));
  EXPECT_TRUE(HasScript(merolin::bridge::events::NativeMouthTypeReset()));
  EXPECT_EQ(Count("NativeTalkTtsCancel3"), 0u);  // a cancel is never answered
  EXPECT_THAT(device_.Pump(4), ::testing::Each(0.0f));
  // The next talk is taken.
  Speech({Pcm(480, 3)});
  view_->PagePosts(TalkMessage(4, false));
  ASSERT_TRUE(RunUntil(
      [&] {
        if (device_.isOpen()) device_.Pump();
        return Count("NativeTalkTts4(") > 0;
      },
      0.01, 20000));
  EXPECT_NE(view_->scripts().back().find(R"(\"code\":200)"), std::string::npos)
      << view_->scripts().back();
}

TEST_F(NativeTalkTtsTest, ACancelWithNothingRunningDoesNothing) {
  view_->PagePosts(R"({"method":"NativeTalkTtsCancel","id":1})");
  Settle(5);
  EXPECT_TRUE(view_->scripts().empty());
}

// Nothing was received, so no upload starts: the answer comes at once.
TEST_F(NativeTalkTtsTest, ALostConnectionBeforeTheLastChunkAnswers201) {
  synthesis_.Script({WsStep::Receive(), WsStep::Cut()});
  view_->PagePosts(TalkMessage(1, false));
  ASSERT_TRUE(UntilPageHears(Answer(1, 201)));
  EXPECT_EQ(NativeTalkTtsHandler::source, nullptr);
}

// The page configures the synthesis; the next talk presents its token.
TEST_F(NativeTalkTtsTest, TheConfiguredCredentialsReachTheService) {
  view_->PagePosts(
      R"({"method":"NativeSetConfig","id":1,"tts":{"appid":"page-app","Authorization":")" +
      std::string(markers::kTtsToken) + R"("}})");
  EXPECT_TRUE(view_->scripts().empty());  // no reply
  Speech({Pcm(480, 3)});
  view_->PagePosts(TalkMessage(2, false));
  ASSERT_TRUE(RunUntil(
      [&] {
        if (device_.isOpen()) device_.Pump();
        return Count("NativeTalkTts2(") > 0;
      },
      0.01, 20000));
  ASSERT_FALSE(synthesis_.Handshakes().empty());
  EXPECT_EQ(synthesis_.Handshakes().back().request.Header("Authorization"),
            "Bearer;" + std::string(markers::kTtsToken));
  auto json = nlohmann::json::parse(synthesis_.Received().back().data.substr(8));
  EXPECT_EQ(json["app"]["appid"], "page-app");
}

}  // namespace
