#include "bridge/handlers/audio_handlers.h"

#include <gtest/gtest.h>
#include <sndfile.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "bridge/dispatcher.h"
#include "platform/audio/audio_source.h"
#include "platform/audio/null_output_device.h"
#include "platform/log/app_log.h"
#include "support/manual_audio_device.h"
#include "support/recording_web_view.h"
#include "support/temp_data_dir.h"
#include "unit/net/net_fixture.h"

namespace {

using merolin::bridge::Dispatcher;
using merolin::bridge::NativePlayAudioHandler;
using merolin::platform::AudioClip;
using merolin::platform::AudioSource;
using merolin::platform::LogCapture;
using merolin::platform::LogLevel;
using merolin::testing::FakeResponse;
using merolin::testing::RecordingWebView;
namespace fs = std::filesystem;

// A constant 0.5 at 48 kHz, mono, 0.1 s unless said otherwise.
void WriteTone(const fs::path& file, int frames = 4800) {
  SF_INFO info{};
  info.samplerate = 48000;
  info.channels = 1;
  info.format = SF_FORMAT_WAV | SF_FORMAT_FLOAT;
  SNDFILE* out = sf_open(file.c_str(), SFM_WRITE, &info);
  std::vector<float> samples(static_cast<std::size_t>(frames), 0.5f);
  sf_writef_float(out, samples.data(), static_cast<sf_count_t>(samples.size()));
  sf_close(out);
}

std::string PlayMessage(int id, const std::string& url, bool cache = false) {
  return R"({"method":"NativePlayAudio","id":)" + std::to_string(id) + R"(,"url":")" + url +
         R"(","cache":)" + (cache ? "true" : "false") + "}";
}

std::string PlayAnswer(int id, int code) {
  return "window.NativePlayAudio" + std::to_string(id) +
         "(\"{\\\"code\\\":" + std::to_string(code) + "}\")";
}

class AudioHandlersTest : public merolin::testing::NetTest {
 protected:
  AudioHandlersTest() {
    NativePlayAudioHandler::cache.clear();
    NativePlayAudioHandler::source.reset();
    NewView();
    WriteTone(dir_.path() / "tone.wav");
    server_.ServeFile("/tone.wav", dir_.path() / "tone.wav");
    server_.ServeFile("/tone.MP3", dir_.path() / "tone.wav");
    server_.ServeFile("/tone.mp3", dir_.path() / "tone.wav");
    server_.Script("/noise.wav", FakeResponse{.body = "not audio at all"});
  }

  // A web view of its own scene object, the one the page posts through from now on.
  void NewView() {
    holder_ = &runtime_.CreateSceneObject("WebView");
    auto* view = &holder_->AddComponent<RecordingWebView>();
    view->Init({.message = [view](const std::string& msg) { Dispatcher().Dispatch(view, msg); }});
    view_ = view;
  }
  void Post(const std::string& msg) { view_->PagePosts(msg); }
  // Whether the page got any answer to call `id` of `method`.
  bool AnsweredAtAll(const std::string& method, int id) const {
    auto call = "window." + method + std::to_string(id) + "(";
    const auto& scripts = view_->scripts();
    return std::any_of(scripts.begin(), scripts.end(),
                       [&](const std::string& script) { return script.starts_with(call); });
  }
  bool Answered(const std::string& script) const {
    const auto& scripts = view_->scripts();
    return std::find(scripts.begin(), scripts.end(), script) != scripts.end();
  }
  // Frames, 50 ms of the clock and 50 ms of audio each, until `script` was
  // evaluated in the page.
  bool PlayUntil(const std::string& script, int frames = 400) {
    return RunUntil(
        [&] {
          if (Answered(script)) return true;
          device_.Pump(5);
          return false;
        },
        0.05, frames);
  }
  AudioSource* Playing() const { return holder_->GetComponent<AudioSource>(); }

  merolin::testing::ManualOutputDevice& device_ =
      merolin::testing::UseManualOutput({48000, 1, 480});
  merolin::platform::SceneObject* holder_ = nullptr;
  RecordingWebView* view_ = nullptr;
};

TEST_F(AudioHandlersTest, PlaysToTheEndThenAnswers200AndFreesTheSource) {
  Post(PlayMessage(1, server_.Url("/tone.wav")));
  ASSERT_TRUE(PlayUntil(PlayAnswer(1, 200)));
  EXPECT_EQ(std::count(device_.played.begin(), device_.played.end(), 0.5f), 4800);
  ASSERT_NE(Playing(), nullptr);
  EXPECT_EQ(Playing()->clip(), nullptr);
  EXPECT_EQ(NativePlayAudioHandler::source, nullptr);
}

TEST_F(AudioHandlersTest, RefusalsAreAnsweredAtOnceAndLogged) {
  LogCapture log;
  Post(PlayMessage(1, ""));
  EXPECT_TRUE(Answered(PlayAnswer(1, 202)));
  EXPECT_EQ(log.Count(LogLevel::Error, "播放音频的时候,URL地址为空"), 1u);

  Post(PlayMessage(2, server_.Url("/tone.wav")));
  Post(PlayMessage(3, server_.Url("/tone.wav")));
  EXPECT_TRUE(Answered(PlayAnswer(3, 205)));
  EXPECT_EQ(log.Count(LogLevel::Error, "播放音频的时候,有同时在播放的其他音频."), 1u);
  ASSERT_TRUE(PlayUntil(PlayAnswer(2, 200)));  // the first plays on

  Playing()->SetClip(AudioClip::Create("other", std::vector<float>(10), 1, 48000));
  Post(PlayMessage(4, server_.Url("/tone.wav")));
  EXPECT_TRUE(Answered(PlayAnswer(4, 201)));
  EXPECT_EQ(log.Count(LogLevel::Error, "当前有正在播放的音频.按照约定，先返回."), 1u);
  EXPECT_EQ(NativePlayAudioHandler::source, nullptr);
}

TEST_F(AudioHandlersTest, AddressesThePageMayNotFetchAreNeverLoaded) {
  // A local file the page names, once as a play and once as a preload.
  auto file = "file://" + (dir_.path() / "tone.wav").string();
  Post(PlayMessage(1, file));
  EXPECT_TRUE(Answered(PlayAnswer(1, 203)));
  EXPECT_EQ(NativePlayAudioHandler::source, nullptr);
  Post(R"({"method":"NativePlayAudioCache","id":2,"url":")" + file + "\"}");
  EXPECT_TRUE(Answered("window.NativePlayAudioCache2(\"{\\\"code\\\":200}\")"));
  EXPECT_TRUE(NativePlayAudioHandler::cache.empty());
}

TEST_F(AudioHandlersTest, TheAddressEndingPicksTheDecoder) {
  // Only a lower-case ".mp3" is read as MPEG audio; ".MP3" is read as WAV.
  const struct {
    const char* path;
    int code;
  } cases[] = {{"/tone.MP3", 200}, {"/tone.mp3", 203}, {"/noise.wav", 203}};
  int id = 10;
  for (const auto& each : cases) {
    SCOPED_TRACE(each.path);
    Post(PlayMessage(++id, server_.Url(each.path)));
    EXPECT_TRUE(PlayUntil(PlayAnswer(id, each.code)));
  }
  EXPECT_TRUE(fs::is_directory(merolin::platform::Paths::PersistentDataPath() / "AudioCache"));
}

TEST_F(AudioHandlersTest, CancelStopsTheSoundAtOnceAndAnswers204) {
  Post(PlayMessage(1, server_.Url("/tone.wav")));
  ASSERT_TRUE(RunUntil([&] { return Playing() && Playing()->isPlaying(); }));
  device_.Pump(2);
  Post(R"({"method":"NativePlayAudioCancel","id":2})");
  EXPECT_EQ(NativePlayAudioHandler::source, nullptr);
  auto after = device_.Pump(1);  // the very next device buffer
  EXPECT_TRUE(std::all_of(after.begin(), after.end(), [](float s) { return s == 0; }));
  EXPECT_TRUE(PlayUntil(PlayAnswer(1, 204)));
  EXPECT_FALSE(Answered("window.NativePlayAudioCancel2"));
  // Free for the next playback.
  Post(PlayMessage(3, server_.Url("/tone.wav")));
  EXPECT_TRUE(PlayUntil(PlayAnswer(3, 200)));
}

// On the engine's own clock, recorded by the WAV sink: the sound runs
// unbroken up to the cancel and is silence from then on.
TEST_F(AudioHandlersTest, CancelledSoundEndsInTheWavSinkAndSilenceFollows) {
  auto file = dir_.path() / "out.wav";
  std::vector<std::unique_ptr<merolin::platform::AudioOutputDevice>> devices;
  devices.push_back(std::make_unique<merolin::platform::WavFileOutputDevice>(file));
  auto& output = merolin::platform::AudioOutput::Instance();
  output.UseDevices(std::move(devices));
  ASSERT_TRUE(output.Open({48000, 1, 480}));
  WriteTone(dir_.path() / "long.wav", 48000);
  server_.ServeFile("/long.wav", dir_.path() / "long.wav");
  Post(PlayMessage(1, server_.Url("/long.wav")));
  // Real time passes while the clip plays; bounded, never a measure.
  ASSERT_TRUE(RunUntil([&] { return Playing() && Playing()->time() > 0.1f; }, 0, 3000));
  Post(R"({"method":"NativePlayAudioCancel","id":2})");
  ASSERT_TRUE(RunUntil([&] { return Answered(PlayAnswer(1, 204)); }, 0.05));
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  output.Close();

  SF_INFO info{};
  SNDFILE* recorded = sf_open(file.c_str(), SFM_READ, &info);
  ASSERT_NE(recorded, nullptr);
  std::vector<float> samples(static_cast<std::size_t>(info.frames));
  sf_readf_float(recorded, samples.data(), info.frames);
  sf_close(recorded);
  auto first = std::find(samples.begin(), samples.end(), 0.5f);
  ASSERT_NE(first, samples.end());
  auto end = std::find_if(first, samples.end(), [](float s) { return s != 0.5f; });
  EXPECT_GE(end - first, 4800);   // it played for a while,
  EXPECT_LT(end - first, 48000);  // was cut short,
  EXPECT_GT(samples.end() - end, 480);
  EXPECT_TRUE(std::all_of(end, samples.end(), [](float s) { return s == 0; }));  // then silence
}

TEST_F(AudioHandlersTest, PreloadedClipPlaysWithoutTheNetworkAsOftenAsAsked) {
  Post(R"({"method":"NativePlayAudioCache","id":1,"url":")" + server_.Url("/tone.wav") + "\"}");
  ASSERT_TRUE(PlayUntil("window.NativePlayAudioCache1(\"{\\\"code\\\":200}\")"));
  EXPECT_EQ(server_.Hits("/tone.wav"), 1);
  // Played without asking to keep it: the cache still holds it for the next.
  for (int id : {2, 3}) {
    Post(PlayMessage(id, server_.Url("/tone.wav")));
    ASSERT_TRUE(PlayUntil(PlayAnswer(id, 200)));
  }
  EXPECT_EQ(server_.Hits("/tone.wav"), 1);
  EXPECT_EQ(std::count(device_.played.begin(), device_.played.end(), 0.5f), 2 * 4800);
}

TEST_F(AudioHandlersTest, FailedPreloadStillAnswers200AndIsLoadedAgainLater) {
  server_.ScriptSequence("/later.wav", {FakeResponse{.status = 404}});
  Post(R"({"method":"NativePlayAudioCache","id":1,"url":")" + server_.Url("/later.wav") + "\"}");
  ASSERT_TRUE(PlayUntil("window.NativePlayAudioCache1(\"{\\\"code\\\":200}\")"));
  EXPECT_TRUE(NativePlayAudioHandler::cache.empty());
  server_.ServeFile("/later.wav", dir_.path() / "tone.wav");
  Post(PlayMessage(2, server_.Url("/later.wav"), /*cache=*/true));
  ASSERT_TRUE(PlayUntil(PlayAnswer(2, 200)));
  EXPECT_EQ(NativePlayAudioHandler::cache.count(server_.Url("/later.wav")), 1u);
}

// A host nobody answers: the loads give up after their few attempts, so the
// play is answered and frees the player instead of waiting for good.
TEST_F(AudioHandlersTest, UnreachableHostFailsTheLoadsAndFreesThePlayer) {
  std::string dead;
  {
    merolin::testing::FakeHttpServer gone;
    dead = gone.Url("/");
  }
  LogCapture log;
  Post(R"({"method":"NativePlayAudioCache","id":1,"url":")" + dead + "ahead.wav\"}");
  Post(PlayMessage(2, dead + "now.wav"));
  ASSERT_TRUE(PlayUntil(PlayAnswer(2, 203)));
  ASSERT_TRUE(PlayUntil("window.NativePlayAudioCache1(\"{\\\"code\\\":200}\")"));
  EXPECT_EQ(log.Count(LogLevel::Error, "播放音频的时候,加载音频失败"), 1u);
  EXPECT_EQ(NativePlayAudioHandler::source, nullptr);
  EXPECT_TRUE(NativePlayAudioHandler::cache.empty());

  Post(PlayMessage(3, server_.Url("/tone.wav")));
  EXPECT_TRUE(PlayUntil(PlayAnswer(3, 200)));
}

// The page's scene object goes away in the middle of a playback: the sound
// goes with it, the player is free again, and nobody is answered (nothing
// freed is touched: the address sanitizer watches).
TEST_F(AudioHandlersTest, WebViewDestroyedMidwayFreesThePlayerAndIsAnsweredByNobody) {
  const struct {
    const char* name;
    bool playing;  // destroyed once the sound plays, else while the clip loads
    bool cancel;   // a cancel follows from another page
  } cases[] = {{"while loading", false, false},
               {"while playing, then the sound ends", true, false},
               {"while playing, then a cancel", true, true}};
  int id = 0;
  for (const auto& each : cases) {
    SCOPED_TRACE(each.name);
    NewView();
    const int play = ++id;
    Post(PlayMessage(play, server_.Url("/tone.wav")));
    if (each.playing) {
      ASSERT_TRUE(RunUntil([&] { return Playing() && Playing()->isPlaying(); }));
    }
    runtime_.Destroy(*holder_);
    Frame();
    NewView();
    if (each.cancel)
      Post(R"({"method":"NativePlayAudioCancel","id":)" + std::to_string(++id) + "}");
    ASSERT_TRUE(RunUntil(
        [&] {
          device_.Pump(5);
          return NativePlayAudioHandler::source == nullptr;
        },
        0.05, 400));
    Settle(5);
    const int next = ++id;
    Post(PlayMessage(next, server_.Url("/tone.wav")));
    EXPECT_TRUE(PlayUntil(PlayAnswer(next, 200)));
    EXPECT_FALSE(AnsweredAtAll("NativePlayAudio", play));
  }
}

TEST_F(AudioHandlersTest, PreloadWhoseWebViewWentAwayStillFillsTheCacheAndAnswersNobody) {
  const auto url = server_.Url("/tone.wav");
  Post(R"({"method":"NativePlayAudioCache","id":1,"url":")" + url + "\"}");
  runtime_.Destroy(*holder_);
  Frame();
  NewView();
  ASSERT_TRUE(RunUntil([&] { return NativePlayAudioHandler::cache.contains(url); }, 0.05));
  Settle(5);
  EXPECT_FALSE(AnsweredAtAll("NativePlayAudioCache", 1));
}

TEST_F(AudioHandlersTest, FaceTalkStartReopensTheOutputAsItWas) {
  auto before = merolin::platform::AudioOutput::Instance().GetConfiguration();
  int opens = device_.opens;
  Post(R"({"method":"NativeFaceTalkStart","id":1})");
  EXPECT_EQ(device_.opens, opens + 1);
  EXPECT_EQ(merolin::platform::AudioOutput::Instance().GetConfiguration(), before);
  EXPECT_TRUE(view_->scripts().empty());
}

}  // namespace
