#include <gtest/gtest.h>
#include <malloc.h>
#include <sndfile.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <mutex>
#include <numbers>
#include <thread>
#include <vector>

#include "platform/audio/audio_output.h"
#include "platform/audio/audio_source.h"
#include "platform/audio/mixer.h"
#include "platform/audio/null_output_device.h"
#include "support/manual_audio_device.h"
#include "support/scoped_temp_dir.h"

namespace {

using merolin::platform::AudioClip;
using merolin::platform::AudioConfiguration;
using merolin::platform::AudioOutput;
using merolin::platform::AudioOutputDevice;
using merolin::platform::AudioSource;
using merolin::testing::ManualOutputDevice;
using merolin::testing::UseManualOutput;

std::vector<float> Sine(double hertz, int rate, double seconds, float amplitude = 0.5f) {
  std::vector<float> samples(static_cast<std::size_t>(rate * seconds));
  for (std::size_t i = 0; i < samples.size(); ++i) {
    samples[i] =
        amplitude *
        static_cast<float>(std::sin(2 * std::numbers::pi * hertz * static_cast<double>(i) / rate));
  }
  return samples;
}

// Counted from the upward zero crossings of one channel of `interleaved`.
double Frequency(const std::vector<float>& interleaved, int channels, int rate) {
  int crossings = 0;
  std::size_t first = 0, last = 0;
  for (std::size_t i = static_cast<std::size_t>(channels); i < interleaved.size();
       i += static_cast<std::size_t>(channels)) {
    if (interleaved[i - static_cast<std::size_t>(channels)] < 0 && interleaved[i] >= 0) {
      if (crossings++ == 0) first = i;
      last = i;
    }
  }
  if (crossings < 2) return 0;
  double seconds = static_cast<double>((last - first) / static_cast<std::size_t>(channels)) / rate;
  return (crossings - 1) / seconds;
}

std::vector<float> Channel(const std::vector<float>& interleaved, int channels, int channel) {
  std::vector<float> out;
  for (std::size_t i = static_cast<std::size_t>(channel); i < interleaved.size();
       i += static_cast<std::size_t>(channels)) {
    out.push_back(interleaved[i]);
  }
  return out;
}

class AudioEngineTest : public ::testing::Test {
 protected:
  ManualOutputDevice& device_ = UseManualOutput({48000, 2, 480});
  AudioSource source_;
};

TEST_F(AudioEngineTest, ClipPlaysToItsEndAndTimeFollowsWhatWasRendered) {
  // 0.1 s of a constant at 48 kHz, mono: heard on both channels.
  auto clip = AudioClip::Create("dc", std::vector<float>(4800, 0.25f), 1, 48000);
  source_.SetClip(clip);
  source_.Play();
  EXPECT_TRUE(source_.isPlaying());
  EXPECT_EQ(source_.time(), 0.0f);

  auto first = device_.Pump(5);  // 0.05 s
  EXPECT_TRUE(std::all_of(first.begin(), first.end(), [](float s) { return s == 0.25f; }));
  EXPECT_NEAR(source_.time(), 0.05, 1e-6);
  EXPECT_TRUE(source_.isPlaying());

  auto rest = device_.Pump(6);
  EXPECT_FALSE(source_.isPlaying());
  EXPECT_NEAR(source_.time(), 0.1, 1e-6);
  EXPECT_EQ(std::count(rest.begin(), rest.end(), 0.25f), 4800);  // the other 0.05 s
  EXPECT_TRUE(std::all_of(rest.begin() + 4800, rest.end(), [](float s) { return s == 0; }));
}

TEST_F(AudioEngineTest, StopSilencesAtTheNextBufferAndADestroyedClipStopsItsSources) {
  auto clip = AudioClip::Create("dc", std::vector<float>(48000, 0.5f), 1, 48000);
  AudioSource other;
  source_.SetClip(clip);
  other.SetClip(clip);
  source_.Play();
  other.Play();
  EXPECT_EQ(device_.Pump().front(), 1.0f);  // two sources add up
  source_.Stop();
  EXPECT_EQ(device_.Pump().front(), 0.5f);
  EXPECT_FALSE(source_.isPlaying());
  EXPECT_EQ(source_.time(), 0.0f);

  clip->Destroy();
  auto after = device_.Pump();
  EXPECT_TRUE(std::all_of(after.begin(), after.end(), [](float s) { return s == 0; }));
  EXPECT_FALSE(other.isPlaying());
  other.Play();
  EXPECT_FALSE(other.isPlaying());
}

TEST_F(AudioEngineTest, EndedVoiceIdNeverReachesTheSlotsNextVoice) {
  auto shortClip = AudioClip::Create("short", std::vector<float>(100, 0.1f), 1, 48000);
  source_.SetClip(shortClip);
  source_.Play();
  device_.Pump();
  ASSERT_FALSE(source_.isPlaying());
  // The ended voice's slot is reused by the next start.
  AudioSource next;
  next.SetClip(AudioClip::Create("long", std::vector<float>(48000, 0.2f), 1, 48000));
  next.Play();
  source_.Stop();
  source_.SetVolume(0);
  EXPECT_TRUE(next.isPlaying());
  EXPECT_FLOAT_EQ(device_.Pump().front(), 0.2f);
  EXPECT_NEAR(source_.time(), 0.0, 1e-9);
}

TEST_F(AudioEngineTest, VolumeScalesAndTheSumIsClipped) {
  auto clip = AudioClip::Create("dc", std::vector<float>(48000, 0.8f), 1, 48000);
  AudioSource other;
  source_.SetClip(clip);
  other.SetClip(clip);
  source_.SetVolume(0.5f);
  source_.Play();
  EXPECT_FLOAT_EQ(device_.Pump().front(), 0.4f);
  other.Play();
  EXPECT_FLOAT_EQ(device_.Pump().front(), 1.0f);
}

TEST_F(AudioEngineTest, EverySourceRateIsHeardAtItsPitchOnTheDevice) {
  for (int rate : {16000, 22050, 24000, 44100, 48000}) {
    SCOPED_TRACE(rate);
    source_.SetClip(AudioClip::Create("sine", Sine(440, rate, 0.5), 1, rate));
    source_.Play();
    auto played = device_.Pump(40);  // 0.4 s
    EXPECT_NEAR(Frequency(played, 2, 48000), 440, 2);
    // Resampling keeps the level: no lost or doubled samples.
    float peak = *std::max_element(played.begin(), played.end());
    EXPECT_NEAR(peak, 0.5, 0.01);
    source_.SetClip(nullptr);
  }
}

TEST_F(AudioEngineTest, StereoClipOnAMonoDeviceIsItsChannelsMean) {
  auto& mono = UseManualOutput({24000, 1, 240});
  std::vector<float> stereo;
  for (int i = 0; i < 2400; ++i) stereo.insert(stereo.end(), {0.2f, 0.6f});
  source_.SetClip(AudioClip::Create("stereo", stereo, 2, 24000));
  source_.Play();
  EXPECT_FLOAT_EQ(mono.Pump().front(), 0.4f);
}

// The speech client's way of feeding a streamed clip: the reader writes
// what has arrived and silence past it, without moving on.
class ChunkReader {
 public:
  void Append(const std::vector<float>& samples) {
    std::lock_guard lock(mutex_);
    arrived_.insert(arrived_.end(), samples.begin(), samples.end());
  }
  void Read(std::span<float> data) {
    std::lock_guard lock(mutex_);
    for (auto& sample : data) sample = next_ < arrived_.size() ? arrived_[next_++] : 0.0f;
  }
  void SetPosition(int position) {
    std::lock_guard lock(mutex_);
    next_ = static_cast<std::size_t>(position);
  }

 private:
  std::mutex mutex_;
  std::vector<float> arrived_;
  std::size_t next_ = 0;
};

std::shared_ptr<AudioClip> StreamedFrom(ChunkReader& reader, int rate) {
  return AudioClip::Create(
      "Streamed Clip", 48000000, 1, rate, true, [&reader](std::span<float> d) { reader.Read(d); },
      [&reader](int p) { reader.SetPosition(p); });
}

TEST_F(AudioEngineTest, StreamedClipThatRunsDryPlaysSilenceAndResumesSeamlessly) {
  auto& device = UseManualOutput({24000, 1, 240});
  ChunkReader reader;
  std::vector<float> ramp(6000);
  for (std::size_t i = 0; i < ramp.size(); ++i) ramp[i] = static_cast<float>(i + 1) / 8192.0f;
  reader.Append({ramp.begin(), ramp.begin() + 1000});
  source_.SetClip(StreamedFrom(reader, 24000));
  source_.Play();
  device.Pump(10);  // 2,400 frames: the reader ran dry after 1,000
  reader.Append({ramp.begin() + 1000, ramp.end()});
  device.Pump(40);

  std::vector<float> heard;
  std::copy_if(device.played.begin(), device.played.end(), std::back_inserter(heard),
               [](float s) { return s != 0; });
  EXPECT_EQ(heard, ramp);
  // The silence in between played: the clip goes on for its whole length.
  EXPECT_TRUE(source_.isPlaying());
  EXPECT_NEAR(source_.time(), 50 * 240 / 24000.0, 1e-6);
}

// The mixer lives for the whole process from start-up on: what it holds for
// streaming is made for the slots that stream, when they do.
TEST(MixerTest, HoldsAStreamBufferOnlyForASlotThatStreamed) {
  auto inUse = [] { return mallinfo2().uordblks; };
  if (inUse() == 0) GTEST_SKIP() << "this allocator keeps no counts";
  auto before = inUse();
  auto mixer = std::make_unique<merolin::platform::Mixer>();
  EXPECT_LT(inUse() - before, 64u * 1024);

  ChunkReader reader;
  auto streamed = StreamedFrom(reader, 24000);
  auto withClip = inUse();
  ASSERT_GE(mixer->Start(streamed, 1.0f, nullptr), 0);
  // One slot's buffer: a pulled block of the most channels a clip may stream.
  EXPECT_GE(inUse() - withClip, (merolin::platform::Mixer::kStreamBlockFrames + 1) *
                                    merolin::platform::Mixer::kMaxStreamChannels * sizeof(float));
}

TEST_F(AudioEngineTest, ResetReopensWithTheSameConfigurationAndVoicesGoOn) {
  auto clip = AudioClip::Create("dc", std::vector<float>(48000, 0.3f), 1, 48000);
  source_.SetClip(clip);
  source_.Play();
  device_.Pump(10);
  auto& output = AudioOutput::Instance();
  AudioConfiguration before = output.GetConfiguration();
  ASSERT_TRUE(output.Reset(before));
  EXPECT_EQ(device_.opens, 2);
  EXPECT_EQ(output.GetConfiguration(), before);
  EXPECT_TRUE(source_.isPlaying());
  EXPECT_FLOAT_EQ(device_.Pump().front(), 0.3f);
  EXPECT_NEAR(source_.time(), 11 * 480 / 48000.0, 1e-6);
}

// Refuses to open, as a sound card that is not there.
class AbsentDevice final : public AudioOutputDevice {
 public:
  bool Open(const AudioConfiguration&, AudioConfiguration&, merolin::platform::AudioRenderCallback,
            std::string& error) override {
    error = "no such device";
    return false;
  }
  void Close() override {}
  std::string Describe() const override { return "absent"; }
};

TEST(AudioOutputTest, NullDeviceKeepsTimeWhenNoDeviceOpensAndTheWavSinkRecordsWhatPlayed) {
  merolin::testing::ScopedTempDir temp("audio-out");
  auto& output = AudioOutput::Instance();
  std::vector<std::unique_ptr<AudioOutputDevice>> devices;
  devices.push_back(std::make_unique<AbsentDevice>());
  output.UseDevices(std::move(devices));
  ASSERT_TRUE(output.Open({48000, 2, 480}));
  EXPECT_EQ(output.deviceName(), "null device");

  auto file = temp.path() / "out.wav";
  devices.clear();
  devices.push_back(std::make_unique<merolin::platform::WavFileOutputDevice>(file));
  output.UseDevices(std::move(devices));
  ASSERT_TRUE(output.Open({48000, 2, 480}));
  {
    AudioSource source;
    // A 24 kHz clip on the 48 kHz device, a quarter of a second long.
    source.SetClip(AudioClip::Create("sine", Sine(1000, 24000, 0.25), 1, 24000));
    source.Play();
    // The clock is real: wait (bounded) for the clip to have played out.
    for (int i = 0; i < 300 && source.isPlaying(); ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    EXPECT_FALSE(source.isPlaying());
  }
  output.Close();

  SF_INFO info{};
  SNDFILE* recorded = sf_open(file.c_str(), SFM_READ, &info);
  ASSERT_NE(recorded, nullptr);
  EXPECT_EQ(info.samplerate, 48000);
  EXPECT_EQ(info.channels, 2);
  std::vector<float> samples(static_cast<std::size_t>(info.frames * info.channels));
  sf_readf_float(recorded, samples.data(), info.frames);
  sf_close(recorded);
  EXPECT_GE(info.frames, 12000);
  EXPECT_NEAR(Frequency(samples, 2, 48000), 1000, 5);
  EXPECT_EQ(Channel(samples, 2, 0), Channel(samples, 2, 1));
  output.UseDevices({});
}

// The mixer's two threads: the main thread starting, stopping and feeding
// voices while a real clock renders them.
TEST(AudioOutputTest, SourcesAndAStreamedClipOnTheClockThread) {
  auto& output = AudioOutput::Instance();
  output.UseDevices({});
  ASSERT_TRUE(output.Open({24000, 1, 240}));
  ChunkReader reader;
  AudioSource streamed, memory;
  streamed.SetClip(StreamedFrom(reader, 24000));
  streamed.Play();
  auto clip = AudioClip::Create("dc", std::vector<float>(240, 0.1f), 1, 24000);
  for (int i = 0; i < 100; ++i) {
    reader.Append(std::vector<float>(240, 0.2f));
    memory.SetClip(i % 3 ? clip : AudioClip::Create("x", std::vector<float>(24, 0.1f), 1, 48000));
    memory.Play();
    if (i % 7 == 0) memory.Stop();
    memory.SetVolume(static_cast<float>(i % 5) / 5);
    (void)memory.time();
    (void)streamed.time();
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  EXPECT_TRUE(streamed.isPlaying());
  streamed.Stop();
  memory.Stop();
  output.Close();
}

}  // namespace
