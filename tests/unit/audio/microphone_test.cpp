#include "platform/audio/microphone.h"

#include <gtest/gtest.h>
#include <sndfile.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <numbers>
#include <string>
#include <thread>
#include <vector>

#include "platform/audio/wav_capture_device.h"
#include "platform/log/app_log.h"
#include "support/file_text.h"
#include "support/runtime_fixture.h"
#include "support/scoped_temp_dir.h"

namespace {

using merolin::platform::AudioCaptureCallback;
using merolin::platform::AudioCaptureDevice;
using merolin::platform::LogCapture;
using merolin::platform::LogLevel;
using merolin::platform::Microphone;
using merolin::platform::WavFileCaptureDevice;
using Pacing = WavFileCaptureDevice::Pacing;

// Sample n of a ramp that float holds exactly: a segment's content says
// which samples of the capture it carries.
float Position(std::int64_t n) { return static_cast<float>(n) / (1 << 20); }

// Delivers on the calling thread the blocks a test asks for, continuing the
// position ramp from each open, and keeps every callback it was handed.
class ScriptedCaptureDevice final : public AudioCaptureDevice {
 public:
  bool Open(int frequency, int blockFrames, AudioCaptureCallback deliver, std::string&) override {
    openedFrequency = frequency;
    openedBlockFrames = blockFrames;
    callbacks_.push_back(std::move(deliver));
    next_ = 0;
    return true;
  }
  void Close() override {}
  std::string Describe() const override { return "scripted device"; }

  void Deliver(std::size_t count) {
    std::vector<float> block(count);
    for (auto& sample : block) sample = Position(next_++);
    callbacks_.back()(block);
  }
  // Through the callback of an earlier open, as a device that went on after
  // its close would; the samples are all -1.
  void DeliverLate(std::size_t open, std::size_t count) {
    callbacks_.at(open)(std::vector<float>(count, -1.0f));
  }

  int openedFrequency = 0;
  int openedBlockFrames = 0;

 private:
  std::vector<AudioCaptureCallback> callbacks_;
  std::int64_t next_ = 0;
};

struct Segment {
  int index;
  std::vector<float> samples;
};

std::vector<int> Indices(const std::vector<Segment>& segments) {
  std::vector<int> indices;
  for (const auto& segment : segments) indices.push_back(segment.index);
  return indices;
}

// Every segment holds the ramp positions its index stands for.
void ExpectRampContent(const std::vector<Segment>& segments, std::size_t segmentSamples) {
  for (const auto& segment : segments) {
    ASSERT_EQ(segment.samples.size(), segmentSamples);
    for (std::size_t i = 0; i < segmentSamples; ++i) {
      ASSERT_EQ(segment.samples[i],
                Position(static_cast<std::int64_t>(segment.index * segmentSamples + i)))
          << "segment " << segment.index << " sample " << i;
    }
  }
}

void WriteSound(const std::filesystem::path& file, int rate, int channels, int format,
                std::int64_t frames, const std::function<float(double seconds, int channel)>& at) {
  SF_INFO info{};
  info.samplerate = rate;
  info.channels = channels;
  info.format = SF_FORMAT_WAV | format;
  SNDFILE* sound = sf_open(file.c_str(), SFM_WRITE, &info);
  ASSERT_NE(sound, nullptr) << sf_strerror(nullptr);
  std::vector<float> interleaved;
  for (std::int64_t frame = 0; frame < frames; ++frame) {
    for (int channel = 0; channel < channels; ++channel) {
      interleaved.push_back(at(static_cast<double>(frame) / rate, channel));
    }
  }
  EXPECT_EQ(sf_writef_float(sound, interleaved.data(), frames), frames);
  sf_close(sound);
}

// 16 kHz mono float samples on the position ramp: the capture rate, so they
// reach the microphone exactly.
void WriteRamp(const std::filesystem::path& file, std::int64_t frames) {
  WriteSound(file, 16000, 1, SF_FORMAT_FLOAT, frames,
             [](double seconds, int) { return Position(std::llround(seconds * 16000)); });
}

class MicrophoneTest : public merolin::testing::RuntimeTest {
 protected:
  ~MicrophoneTest() override {
    microphone_.StopRecording();
    for (int token : tokens_) microphone_.RemoveSampleReady(token);
    microphone_.SetDevice(nullptr);
  }

  ScriptedCaptureDevice& UseScripted() {
    auto device = std::make_unique<ScriptedCaptureDevice>();
    auto& raw = *device;
    microphone_.SetDevice(std::move(device));
    return raw;
  }

  WavFileCaptureDevice& UseFile(const std::filesystem::path& file, Pacing pacing) {
    auto device = std::make_unique<WavFileCaptureDevice>(file, pacing);
    auto& raw = *device;
    microphone_.SetDevice(std::move(device));
    return raw;
  }

  int Subscribe(Microphone::SampleHandler handler) {
    tokens_.push_back(microphone_.AddSampleReady(std::move(handler)));
    return tokens_.back();
  }

  // Keeps every segment raised, and checks it is raised on the main thread.
  int Record(std::vector<Segment>& into) {
    return Subscribe([&into, main = std::this_thread::get_id()](int index, auto samples) {
      EXPECT_EQ(std::this_thread::get_id(), main);
      into.push_back({index, {samples.begin(), samples.end()}});
    });
  }

  Microphone& microphone_ = Microphone::Instance();
  merolin::testing::ScopedTempDir dir_{"microphone"};
  std::vector<int> tokens_;
};

TEST_F(MicrophoneTest, CaptureInAnyBlockSizesIsRaisedInTheFrameAsWholeSegmentsInOrder) {
  struct Case {
    int frequency;
    int durationMS;
    std::vector<std::size_t> blocks;
    std::size_t segmentSamples;
  };
  const Case cases[] = {
      {16000, 10, {160, 160, 160, 160}, 160},
      {16000, 10, {1, 159, 37, 300, 500, 3, 120}, 160},
      {44100, 10, {1024, 1024, 1024}, 441},  // the last 426 samples never make a segment
      {22050, 10, {512, 512, 100}, 220},     // 220.5 samples, rounded down
      {8000, 20, {4000}, 160},               // many segments in one block
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.frequency << " Hz, " << c.durationMS << " ms");
    auto& device = UseScripted();
    std::vector<Segment> got;
    const int token = Record(got);
    ASSERT_TRUE(microphone_.StartRecording(c.frequency, c.durationMS));
    EXPECT_EQ(device.openedFrequency, c.frequency);
    EXPECT_EQ(device.openedBlockFrames, static_cast<int>(c.segmentSamples));

    std::size_t delivered = 0;
    for (std::size_t i = 0; i < c.blocks.size(); ++i) {
      device.Deliver(c.blocks[i]);
      delivered += c.blocks[i];
      if (i == 0) {
        EXPECT_TRUE(got.empty()) << "raised outside the frame loop";
      }
      if (i % 2 == 1) Frame();
    }
    Frame();

    std::vector<int> expected(delivered / c.segmentSamples);
    for (std::size_t i = 0; i < expected.size(); ++i) expected[i] = static_cast<int>(i);
    EXPECT_EQ(Indices(got), expected);
    ExpectRampContent(got, c.segmentSamples);

    microphone_.StopRecording();
    microphone_.RemoveSampleReady(token);
  }
}

TEST_F(MicrophoneTest, SoundFileIsHeardMonoAtTheCaptureRateAndThenSilence) {
  // A quarter second of a 1 kHz tone, 4000 samples at 16 kHz. Stereo files
  // add a 3 kHz tone in opposite phase to each channel, which only the
  // channels' mean cancels; fast ones add a 12 kHz tone that must not fold
  // back into the 16 kHz capture.
  struct Case {
    int rate;
    int channels;
    int format;
  };
  const Case cases[] = {
      {44100, 2, SF_FORMAT_PCM_16}, {48000, 1, SF_FORMAT_FLOAT}, {32000, 2, SF_FORMAT_FLOAT},
      {16000, 1, SF_FORMAT_PCM_16}, {8000, 2, SF_FORMAT_FLOAT},
  };
  auto tone = [](double hertz, double seconds) {
    return std::sin(2 * std::numbers::pi * hertz * seconds);
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.rate << " Hz, " << c.channels << " channels");
    const auto file = dir_.path() / ("tone-" + std::to_string(c.rate) + ".wav");
    WriteSound(file, c.rate, c.channels, c.format, c.rate / 4, [&](double t, int channel) {
      double value = 0.5 * tone(1000, t);
      if (c.channels == 2) value += (channel == 0 ? 0.2 : -0.2) * tone(3000, t);
      if (c.rate > 24000) value += 0.2 * tone(12000, t);
      return static_cast<float>(value);
    });
    auto& device = UseFile(file, Pacing::Manual);
    std::vector<Segment> got;
    const int token = Record(got);
    ASSERT_TRUE(microphone_.StartRecording(16000, 10));
    device.Pump(7);
    Frame();
    device.Pump(23);
    Frame();

    ASSERT_EQ(got.size(), 30u);
    for (int i = 0; i < 30; ++i) {
      ASSERT_EQ(got[i].index, i);
      ASSERT_EQ(got[i].samples.size(), 160u);
    }
    // The first and last 10 ms meet the silence around the file.
    double worst = 0;
    for (int segment = 1; segment < 24; ++segment) {
      for (int i = 0; i < 160; ++i) {
        const double expected = 0.5 * tone(1000, (segment * 160 + i) / 16000.0);
        worst = std::max(worst, std::abs(got[segment].samples[i] - expected));
      }
    }
    EXPECT_LT(worst, 1e-3);
    for (int segment = 25; segment < 30; ++segment) {
      for (float sample : got[segment].samples) ASSERT_EQ(sample, 0.0f) << "segment " << segment;
    }

    microphone_.StopRecording();
    microphone_.RemoveSampleReady(token);
  }
}

TEST_F(MicrophoneTest, StartRecordingRefusesAndSaysWhy) {
  const auto notSound = dir_.path() / "notes.wav";
  merolin::testing::WriteAll(notSound, "not a sound file at all");
  struct Case {
    const char* name;
    std::function<void()> setUp;
    int frequency;
    int durationMS;
    const char* logged;
    bool stillRecording;
  };
  const Case cases[] = {
      {"no device", [&] { microphone_.SetDevice(nullptr); }, 16000, 10, "no capture device", false},
      {"missing file", [&] { UseFile(dir_.path() / "absent.wav", Pacing::Manual); }, 16000, 10,
       "absent.wav", false},
      {"not a sound file", [&] { UseFile(notSound, Pacing::Manual); }, 16000, 10, "notes.wav",
       false},
      {"no rate", [&] { UseScripted(); }, 0, 10, "unusable format", false},
      {"negative duration", [&] { UseScripted(); }, 16000, -10, "unusable format", false},
      {"segment under a sample", [&] { UseScripted(); }, 50, 10, "less than a sample", false},
      {"already recording",
       [&] {
         UseScripted();
         ASSERT_TRUE(microphone_.StartRecording(16000, 10));
       },
       8000, 20, "already recording", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    c.setUp();
    LogCapture log;
    EXPECT_FALSE(microphone_.StartRecording(c.frequency, c.durationMS));
    EXPECT_TRUE(log.Contains(LogLevel::Warning, c.logged));
    EXPECT_EQ(microphone_.IsRecording(), c.stillRecording);
    microphone_.StopRecording();
  }
}

TEST_F(MicrophoneTest, AStoppedRecordingNeverReachesTheNextOne) {
  auto& device = UseScripted();
  std::vector<Segment> got;
  Record(got);
  ASSERT_TRUE(microphone_.StartRecording(16000, 10));
  device.Deliver(3 * 160 + 80);  // three segments waiting for the frame, and a part
  microphone_.StopRecording();
  Frame();
  EXPECT_TRUE(got.empty());

  ASSERT_TRUE(microphone_.StartRecording(16000, 10));
  device.DeliverLate(0, 2 * 160);
  device.Deliver(2 * 160);
  Frame();
  EXPECT_EQ(Indices(got), (std::vector<int>{0, 1}));
  ExpectRampContent(got, 160);
}

TEST_F(MicrophoneTest, HandlersMayUnsubscribeStopOrRestartFromInsideTheEvent) {
  enum class Action { RemoveItself, RemoveOther, AddAnother, Stop, Restart };
  struct Case {
    const char* name;
    Action action;
    std::vector<int> first, second, added;
    bool recordingAfter;
  };
  // The first handler acts at segment 1 of four; two more segments follow
  // while recording.
  const Case cases[] = {
      {"removes itself", Action::RemoveItself, {0, 1}, {0, 1, 2, 3, 4, 5}, {}, true},
      {"removes the other", Action::RemoveOther, {0, 1, 2, 3, 4, 5}, {0}, {}, true},
      {"adds another",
       Action::AddAnother,
       {0, 1, 2, 3, 4, 5},
       {0, 1, 2, 3, 4, 5},
       {2, 3, 4, 5},
       true},
      {"stops", Action::Stop, {0, 1}, {0}, {}, false},
      {"stops and starts again", Action::Restart, {0, 1, 0, 1}, {0, 0, 1}, {}, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto& device = UseScripted();
    std::vector<int> first, second, added;
    int firstToken = 0, secondToken = 0;
    bool acted = false;
    firstToken = Subscribe([&](int index, auto) {
      first.push_back(index);
      if (index != 1 || acted) return;
      acted = true;
      switch (c.action) {
        case Action::RemoveItself:
          microphone_.RemoveSampleReady(firstToken);
          break;
        case Action::RemoveOther:
          microphone_.RemoveSampleReady(secondToken);
          break;
        case Action::AddAnother:
          Subscribe([&](int i, auto) { added.push_back(i); });
          break;
        case Action::Stop:
          microphone_.StopRecording();
          break;
        case Action::Restart:
          microphone_.StopRecording();
          ASSERT_TRUE(microphone_.StartRecording(16000, 10));
          break;
      }
    });
    secondToken = Subscribe([&](int index, auto) { second.push_back(index); });
    ASSERT_TRUE(microphone_.StartRecording(16000, 10));
    device.Deliver(4 * 160);
    Frame();
    if (microphone_.IsRecording()) device.Deliver(2 * 160);
    Frame();

    EXPECT_EQ(first, c.first);
    EXPECT_EQ(second, c.second);
    EXPECT_EQ(added, c.added);
    EXPECT_EQ(microphone_.IsRecording(), c.recordingAfter);
    microphone_.StopRecording();
    for (int token : tokens_) microphone_.RemoveSampleReady(token);
    tokens_.clear();
  }
}

TEST_F(MicrophoneTest, AStalledMainThreadLosesWholeSegmentsAndTheIndicesShowTheGap) {
  auto& device = UseScripted();
  std::vector<Segment> got;
  Record(got);
  LogCapture log;
  ASSERT_TRUE(microphone_.StartRecording(16000, 10));
  // Ten seconds captured with no frame in between, twice.
  for (int i = 0; i < 1000; ++i) device.Deliver(160);
  Frame();
  const std::size_t kept = got.size();
  ASSERT_GT(kept, 0u);
  ASSERT_LT(kept, 1000u);
  device.Deliver(160);
  Frame();
  ASSERT_EQ(got.size(), kept + 1);
  EXPECT_EQ(got.back().index, 1000);
  for (int i = 0; i < 1000; ++i) device.Deliver(160);
  Frame();

  for (std::size_t i = 0; i < kept; ++i) ASSERT_EQ(got[i].index, static_cast<int>(i));
  for (std::size_t i = 1; i < got.size(); ++i) ASSERT_GT(got[i].index, got[i - 1].index);
  ExpectRampContent(got, 160);
  EXPECT_EQ(log.Count(LogLevel::Warning, "fell behind"), 1u);
  microphone_.StopRecording();
  EXPECT_TRUE(log.Contains(LogLevel::Info, std::to_string(2001 - got.size()) + " segments"));
}

// Frames, with a moment between them for the capture thread, until `count`
// segments are in. The limit only keeps a broken build from hanging.
void FramesUntil(merolin::platform::Runtime& runtime, const std::vector<Segment>& got,
                 std::size_t count) {
  const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (got.size() < count && std::chrono::steady_clock::now() < limit) {
    runtime.Step();
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  ASSERT_GE(got.size(), count);
}

TEST_F(MicrophoneTest, RealTimeFileCaptureOnItsOwnThreadArrivesWholeAndRestartsFromTheTop) {
  const auto file = dir_.path() / "ramp.wav";
  WriteRamp(file, 16000);
  UseFile(file, Pacing::RealTime);
  std::vector<Segment> got;
  Record(got);
  for (std::size_t wanted : {12u, 5u}) {
    got.clear();
    ASSERT_TRUE(microphone_.StartRecording(16000, 10));
    FramesUntil(runtime_, got, wanted);
    microphone_.StopRecording();
    const std::size_t atStop = got.size();
    Frame();
    Frame();
    EXPECT_EQ(got.size(), atStop);
    for (std::size_t i = 0; i < got.size(); ++i) ASSERT_EQ(got[i].index, static_cast<int>(i));
    ExpectRampContent(got, 160);
  }
}

TEST_F(MicrophoneTest, StoppingWhileAnotherThreadPumpsTheDevice) {
  const auto file = dir_.path() / "ramp.wav";
  WriteRamp(file, 20 * 16000);
  auto& device = UseFile(file, Pacing::Manual);
  std::vector<Segment> got;
  Record(got);
  ASSERT_TRUE(microphone_.StartRecording(16000, 10));
  std::atomic<bool> done{false};
  std::thread pumper([&] {
    while (!done.load()) {
      device.Pump(1);
      std::this_thread::yield();
    }
  });
  FramesUntil(runtime_, got, 200);
  microphone_.StopRecording();
  const std::size_t atStop = got.size();
  done = true;
  pumper.join();
  Frame();
  EXPECT_EQ(got.size(), atStop);

  // The pumper may outrun the frames enough to overflow; what arrives is
  // still in order and holds what its index says.
  EXPECT_EQ(got.front().index, 0);
  for (std::size_t i = 1; i < got.size(); ++i) ASSERT_GT(got[i].index, got[i - 1].index);
  // Past the file's 2000 segments the device hears silence.
  for (const auto& segment : got) {
    if (segment.index < 2000) continue;
    for (float sample : segment.samples) ASSERT_EQ(sample, 0.0f) << "segment " << segment.index;
  }
  std::erase_if(got, [](const Segment& segment) { return segment.index >= 2000; });
  ExpectRampContent(got, 160);
}

}  // namespace
