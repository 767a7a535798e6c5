#include "platform/audio/sdl_audio_device.h"

#include <SDL.h>
#include <gtest/gtest.h>
#include <stdlib.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <optional>
#include <ostream>
#include <span>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include "support/scoped_temp_dir.h"

namespace {

using namespace std::chrono_literals;
using merolin::platform::AudioConfiguration;
using merolin::platform::SdlAudioOptions;
using merolin::platform::SdlCaptureDevice;
using merolin::platform::SdlOutputDevice;
using merolin::testing::ScopedTempDir;

// SDL reads these at every open. A developer's own settings must neither
// steer a test nor be lost by it.
class ScopedSdlEnvironment {
 public:
  ScopedSdlEnvironment() {
    for (std::size_t i = 0; i < kNames.size(); ++i) {
      if (const char* value = getenv(kNames[i])) saved_[i] = value;
      unsetenv(kNames[i]);
    }
  }
  ~ScopedSdlEnvironment() {
    for (std::size_t i = 0; i < kNames.size(); ++i) {
      if (saved_[i]) {
        setenv(kNames[i], saved_[i]->c_str(), 1);
      } else {
        unsetenv(kNames[i]);
      }
    }
    if (hinted_) SDL_ResetHint(SDL_HINT_AUDIODRIVER);
  }
  ScopedSdlEnvironment(const ScopedSdlEnvironment&) = delete;
  ScopedSdlEnvironment& operator=(const ScopedSdlEnvironment&) = delete;

  void Set(const char* name, const std::string& value) { setenv(name, value.c_str(), 1); }
  // What code in the process could do, as opposed to what the user asks.
  void HintDriver(const char* driver) {
    SDL_SetHint(SDL_HINT_AUDIODRIVER, driver);
    hinted_ = true;
  }

 private:
  static constexpr std::array kNames{"SDL_AUDIODRIVER", "SDL_DISKAUDIOFILE", "SDL_DISKAUDIOFILEIN",
                                     "SDL_DISKAUDIODELAY"};
  std::array<std::optional<std::string>, kNames.size()> saved_;
  bool hinted_ = false;
};

// Never zero, so the disk driver's silence around it stands out.
float Pattern(std::size_t i) { return 0.25f + static_cast<float>(i % 997) / 2048.0f; }

void WriteRaw(const std::filesystem::path& file, const std::vector<float>& samples) {
  std::ofstream out(file, std::ios::binary);
  out.write(reinterpret_cast<const char*>(samples.data()),
            static_cast<std::streamsize>(samples.size() * sizeof(float)));
}

std::vector<float> ReadRaw(const std::filesystem::path& file) {
  std::ifstream in(file, std::ios::binary);
  std::vector<char> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  std::vector<float> samples(bytes.size() / sizeof(float));
  std::copy_n(bytes.data(), samples.size() * sizeof(float),
              reinterpret_cast<char*>(samples.data()));
  return samples;
}

// Only guards against a hang: the callbacks come within milliseconds.
bool WaitForCalls(const std::atomic<int>& calls, int count) {
  auto deadline = std::chrono::steady_clock::now() + 10s;
  while (calls.load() < count) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(1ms);
  }
  return true;
}

void ExpectNoCallsAfterClose(const std::atomic<int>& calls) {
  int atClose = calls.load();
  // Some fifteen periods of the disk driver as the fixture paces it.
  std::this_thread::sleep_for(30ms);
  EXPECT_EQ(calls.load(), atClose);
}

constexpr std::size_t kInputSamples = 1600;

class SdlAudioTest : public ::testing::Test {
 protected:
  SdlAudioTest() {
    std::vector<float> input(kInputSamples);
    for (std::size_t i = 0; i < input.size(); ++i) input[i] = Pattern(i) - 0.5f;
    WriteRaw(inputFile(), input);
    env_.Set("SDL_DISKAUDIOFILE", outputFile().string());
    env_.Set("SDL_DISKAUDIOFILEIN", inputFile().string());
    // Faster than real time: the tests wait for buffers, not for a clock.
    env_.Set("SDL_DISKAUDIODELAY", "2");
  }
  ~SdlAudioTest() override {
    EXPECT_EQ(SDL_WasInit(SDL_INIT_AUDIO), 0u) << "SDL audio still running with every device gone";
  }

  std::filesystem::path outputFile() const { return dir_.path() / "out.raw"; }
  std::filesystem::path inputFile() const { return dir_.path() / "in.raw"; }

  ScopedTempDir dir_{"sdl-audio"};
  ScopedSdlEnvironment env_;
};

enum class Kind { Output, Capture };

void PrintTo(Kind kind, std::ostream* os) { *os << (kind == Kind::Output ? "output" : "capture"); }

struct Attempt {
  bool opened = false;
  std::string error;
  std::string description;
  bool sdlRunningAfterOpen = false;
  int callbacks = 0;
};

Attempt OpenAndClose(Kind kind, SdlAudioOptions options) {
  Attempt attempt;
  std::atomic<int> calls{0};
  if (kind == Kind::Output) {
    SdlOutputDevice device(options);
    AudioConfiguration obtained;
    attempt.opened = device.Open(
        {48000, 2, 512}, obtained,
        [&](std::span<float> out) {
          std::fill(out.begin(), out.end(), 0.0f);
          ++calls;
        },
        attempt.error);
    attempt.sdlRunningAfterOpen = SDL_WasInit(SDL_INIT_AUDIO) != 0;
    attempt.description = device.Describe();
    device.Close();
  } else {
    SdlCaptureDevice device(options);
    attempt.opened = device.Open(
        16000, 160, [&](std::span<const float>) { ++calls; }, attempt.error);
    attempt.sdlRunningAfterOpen = SDL_WasInit(SDL_INIT_AUDIO) != 0;
    attempt.description = device.Describe();
    device.Close();
  }
  attempt.callbacks = calls.load();
  return attempt;
}

std::string Described(Kind kind, const std::string& driver) {
  return (kind == Kind::Output ? "SDL (" : "SDL capture (") + driver + ")";
}

class SdlDriverChoiceTest : public SdlAudioTest, public ::testing::WithParamInterface<Kind> {};

// No driver is named here, so SDL tries the real ones only; without a sound
// card none opens, and the failure must leave nothing behind.
TEST_P(SdlDriverChoiceTest, UnaskedNeverEndsOnDummyOrDisk) {
  Attempt attempt = OpenAndClose(GetParam(), {});
  if (attempt.opened) {
    EXPECT_EQ(attempt.description.find("dummy"), std::string::npos);
    EXPECT_EQ(attempt.description.find("disk"), std::string::npos);
  } else {
    EXPECT_FALSE(attempt.error.empty());
    EXPECT_FALSE(attempt.sdlRunningAfterOpen);
    EXPECT_EQ(attempt.callbacks, 0);
  }
  EXPECT_FALSE(std::filesystem::exists(outputFile()));
}

struct DriverCase {
  const char* name;
  const char* userSetting;  // SDL_AUDIODRIVER, or none
  const char* hint;         // set by code, or none
  bool allowOption;
  const char* opens;  // the driver in use, or none when Open must fail
  const char* errorMentions;
};

void PrintTo(const DriverCase& c, std::ostream* os) { *os << c.name; }

constexpr DriverCase kDriverCases[] = {
    {"HintedDummyRefused", nullptr, "dummy", false, nullptr, "\"dummy\""},
    {"HintedDiskRefused", nullptr, "disk", false, nullptr, "\"disk\""},
    {"HintedDummyAllowedByOption", nullptr, "dummy", true, "dummy", ""},
    {"HintedDiskAllowedByOption", nullptr, "disk", true, "disk", ""},
    {"DummyNamedByUser", "dummy", nullptr, false, "dummy", ""},
    {"DiskInUsersListAnyCase", "nosuchdriver,DISK", nullptr, false, "disk", ""},
    {"UnknownDriverNamedByUser", "nosuchdriver", nullptr, false, nullptr, "nosuchdriver"},
};

class SdlNamedDriverTest : public SdlAudioTest,
                           public ::testing::WithParamInterface<std::tuple<DriverCase, Kind>> {};

TEST_P(SdlNamedDriverTest, OpensOnlyWhatWasAskedFor) {
  auto [c, kind] = GetParam();
  if (c.userSetting) env_.Set("SDL_AUDIODRIVER", c.userSetting);
  if (c.hint) env_.HintDriver(c.hint);

  Attempt attempt = OpenAndClose(kind, {.allowDummyAndDisk = c.allowOption});

  if (c.opens) {
    EXPECT_TRUE(attempt.opened) << attempt.error;
    EXPECT_EQ(attempt.description, Described(kind, c.opens));
  } else {
    EXPECT_FALSE(attempt.opened);
    EXPECT_NE(attempt.error.find(c.errorMentions), std::string::npos) << attempt.error;
    EXPECT_FALSE(attempt.sdlRunningAfterOpen);
    EXPECT_EQ(attempt.callbacks, 0);
    EXPECT_FALSE(std::filesystem::exists(outputFile()));
  }
}

INSTANTIATE_TEST_SUITE_P(Kinds, SdlDriverChoiceTest, ::testing::Values(Kind::Output, Kind::Capture),
                         [](const auto& info) {
                           return std::string(info.param == Kind::Output ? "Output" : "Capture");
                         });

INSTANTIATE_TEST_SUITE_P(Cases, SdlNamedDriverTest,
                         ::testing::Combine(::testing::ValuesIn(kDriverCases),
                                            ::testing::Values(Kind::Output, Kind::Capture)),
                         [](const auto& info) {
                           return std::string(std::get<0>(info.param).name) +
                                  (std::get<1>(info.param) == Kind::Output ? "Output" : "Capture");
                         });

struct OutputCase {
  const char* name;
  AudioConfiguration wanted;
};

void PrintTo(const OutputCase& c, std::ostream* os) { *os << c.name; }

class SdlDiskOutputTest : public SdlAudioTest, public ::testing::WithParamInterface<OutputCase> {};

// The disk driver takes any format, so what was asked is what runs, and the
// file holds the callback's floats byte for byte.
TEST_P(SdlDiskOutputTest, RenderedBuffersLandInTheFile) {
  const AudioConfiguration wanted = GetParam().wanted;
  env_.Set("SDL_AUDIODRIVER", "disk");
  const auto block = static_cast<std::size_t>(wanted.dspBufferSize * wanted.speakerChannels);

  SdlOutputDevice device;
  std::atomic<int> calls{0};
  std::atomic<bool> wrongSize{false};
  std::size_t rendered = 0;  // SDL's thread only, until Close has joined it.
  AudioConfiguration obtained{0, 0, 0};
  std::string error;
  ASSERT_TRUE(device.Open(
      wanted, obtained,
      [&](std::span<float> out) {
        if (out.size() != block) wrongSize = true;
        for (float& sample : out) sample = Pattern(rendered++);
        ++calls;
      },
      error))
      << error;
  EXPECT_EQ(obtained, wanted);
  EXPECT_EQ(device.Describe(), "SDL (disk)");
  ASSERT_TRUE(WaitForCalls(calls, 5));
  device.Close();
  ExpectNoCallsAfterClose(calls);

  EXPECT_FALSE(wrongSize);
  EXPECT_EQ(rendered, static_cast<std::size_t>(calls.load()) * block);
  std::vector<float> written = ReadRaw(outputFile());
  // SDL writes silence while the device is paused, before the first pull and
  // possibly at the close.
  auto first = std::find_if(written.begin(), written.end(), [](float s) { return s != 0.0f; });
  auto last = std::find_if(written.rbegin(), written.rend(), [](float s) { return s != 0.0f; });
  std::vector<float> played =
      first == written.end() ? std::vector<float>{} : std::vector<float>(first, last.base());
  ASSERT_EQ(played.size(), rendered);
  for (std::size_t i = 0; i < played.size(); ++i) {
    if (played[i] != Pattern(i)) {
      ADD_FAILURE() << "sample " << i << " is " << played[i] << ", rendered " << Pattern(i);
      break;
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Formats, SdlDiskOutputTest,
                         ::testing::Values(OutputCase{"Stereo48k", {48000, 2, 256}},
                                           OutputCase{"Mono24k", {24000, 1, 160}}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(SdlAudioTest, CaptureDeliversTheFilesSamples) {
  env_.Set("SDL_AUDIODRIVER", "disk");
  constexpr int kBlock = 160;
  std::vector<float> expected = ReadRaw(inputFile());

  SdlCaptureDevice device;
  std::atomic<int> calls{0};
  std::mutex mutex;
  std::vector<float> captured;
  std::vector<std::size_t> blocks;
  std::string error;
  ASSERT_TRUE(device.Open(
      16000, kBlock,
      [&](std::span<const float> samples) {
        std::lock_guard lock(mutex);
        captured.insert(captured.end(), samples.begin(), samples.end());
        blocks.push_back(samples.size());
        ++calls;
      },
      error))
      << error;
  EXPECT_EQ(device.Describe(), "SDL capture (disk)");
  ASSERT_TRUE(WaitForCalls(calls, static_cast<int>(kInputSamples) / kBlock + 1));
  device.Close();
  ExpectNoCallsAfterClose(calls);

  std::lock_guard lock(mutex);
  EXPECT_TRUE(std::all_of(blocks.begin(), blocks.end(), [](auto n) { return n == kBlock; }));
  ASSERT_GE(captured.size(), expected.size());
  EXPECT_TRUE(std::equal(expected.begin(), expected.end(), captured.begin()));
  // Past the end of the file the driver hears silence.
  EXPECT_TRUE(std::all_of(captured.begin() + static_cast<std::ptrdiff_t>(expected.size()),
                          captured.end(), [](float s) { return s == 0.0f; }));
}

TEST_F(SdlAudioTest, SdlAudioOutlivesEitherDeviceWhileTheOtherRuns) {
  env_.Set("SDL_AUDIODRIVER", "disk");
  SdlOutputDevice output;
  SdlCaptureDevice capture;
  std::atomic<int> captured{0};
  AudioConfiguration obtained;
  std::string error;
  ASSERT_TRUE(output.Open(
      {48000, 2, 256}, obtained,
      [](std::span<float> out) { std::fill(out.begin(), out.end(), 0.0f); }, error))
      << error;
  ASSERT_TRUE(capture.Open(
      16000, 160, [&](std::span<const float>) { ++captured; }, error))
      << error;

  output.Close();
  EXPECT_NE(SDL_WasInit(SDL_INIT_AUDIO), 0u);
  int before = captured.load();
  EXPECT_TRUE(WaitForCalls(captured, before + 2));
  capture.Close();
}

}  // namespace
