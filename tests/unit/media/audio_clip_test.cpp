/*
 * Checks the decoding of audio bytes into an AudioClip, and the clip's own shape rules, with
 * fixtures encoded in memory by libsndfile. Sine makes a tone that differs by channel, Encode
 * writes it through the MemorySink callbacks, and the parameterised fixture hands each format's
 * tests both the original samples and the encoded bytes. PCM formats are compared sample by
 * sample, lossy ones by length and loudness. Bad input has to give null and a warning that carries
 * the clip's name.
 */
#include "platform/audio/audio_clip.h"

#include <gtest/gtest.h>
#include <sndfile.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <numbers>
#include <optional>
#include <ostream>
#include <stdexcept>
#include <string>
#include <vector>

#include "platform/log/app_log.h"

namespace {

using namespace merolin::platform;
using Bytes = std::vector<std::uint8_t>;

// A growable in-memory file for libsndfile to write the fixtures into.
struct MemorySink {
  Bytes bytes;
  // May lie beyond the end of bytes after a seek; Read and Write both allow for that.
  sf_count_t position = 0;

  static MemorySink& Of(void* user) { return *static_cast<MemorySink*>(user); }
  static sf_count_t Length(void* user) { return static_cast<sf_count_t>(Of(user).bytes.size()); }
  static sf_count_t Seek(sf_count_t offset, int whence, void* user) {
    auto& sink = Of(user);
    const sf_count_t base = whence == SEEK_CUR   ? sink.position
                            : whence == SEEK_END ? static_cast<sf_count_t>(sink.bytes.size())
                                                 : 0;
    // A seek to before the start fails and leaves the position as it was.
    if (base + offset < 0) return -1;
    // Going past the end is allowed: with 10 bytes, SEEK_END and an offset of 6 give 16, and a
    // later write fills the gap with zeros.
    return sink.position = base + offset;
  }
  static sf_count_t Read(void* to, sf_count_t count, void* user) {
    auto& sink = Of(user);
    const auto size = static_cast<sf_count_t>(sink.bytes.size());
    // The difference is negative when the position is past the end, and the outer max turns that
    // into a read of nothing.
    const sf_count_t n = std::max<sf_count_t>(0, std::min(count, size - sink.position));
    if (n == 0) return 0;
    std::memcpy(to, sink.bytes.data() + sink.position, static_cast<std::size_t>(n));
    sink.position += n;
    return n;
  }
  static sf_count_t Write(const void* from, sf_count_t count, void* user) {
    auto& sink = Of(user);
    const auto end = static_cast<std::size_t>(sink.position + count);
    // Grows but never shrinks, so going back to rewrite a header overwrites those bytes and keeps
    // the sound after them.
    if (sink.bytes.size() < end) sink.bytes.resize(end);
    std::memcpy(sink.bytes.data() + sink.position, from, static_cast<std::size_t>(count));
    sink.position += count;
    return count;
  }
  static sf_count_t Tell(void* user) { return Of(user).position; }
};

// Channel c is a sine of amplitude 0.5 / (c + 1), so each channel's loudness
// says which one it is.
float Amplitude(int channel) { return 0.5f / static_cast<float>(channel + 1); }

std::vector<float> Sine(int channels, int rate, int frames) {
  std::vector<float> samples(static_cast<std::size_t>(channels) * static_cast<std::size_t>(frames));
  for (int i = 0; i < frames; ++i) {
    for (int c = 0; c < channels; ++c) {
      // Channel c also has its own pitch, 440 Hz times c + 1, so a stereo pair carries 440 and 880
      // Hz and swapped channels differ sample by sample.
      const double phase = 2 * std::numbers::pi * 440.0 * (c + 1) * i / rate;
      samples[static_cast<std::size_t>(i * channels + c)] =
          Amplitude(c) * static_cast<float>(std::sin(phase));
    }
  }
  return samples;
}

// Nothing when this libsndfile cannot write the format.
std::optional<Bytes> Encode(int format, const std::vector<float>& samples, int channels, int rate) {
  SF_INFO info{};
  info.samplerate = rate;
  info.channels = channels;
  info.format = format;
  // Judges format, channel count and rate together, so all three have to be set first.
  if (!sf_format_check(&info)) return std::nullopt;
  MemorySink sink;
  SF_VIRTUAL_IO io{MemorySink::Length, MemorySink::Seek, MemorySink::Read, MemorySink::Write,
                   MemorySink::Tell};
  SNDFILE* file = sf_open_virtual(&io, SFM_WRITE, &info, &sink);
  if (!file) return std::nullopt;
  const sf_count_t frames = static_cast<sf_count_t>(samples.size()) / channels;
  const sf_count_t written = sf_writef_float(file, samples.data(), frames);
  // Closing finishes the file, so the sink's bytes are complete only after this, and the early
  // return below does not leak the handle.
  sf_close(file);
  if (written != frames) return std::nullopt;
  return sink.bytes;
}

// Covers frames from up to but not including to, and divides by their number, so the range must
// not be empty. Samples are interleaved: channel 1 of frame 3 in a stereo clip is at index 3 * 2 +
// 1 = 7.
double ChannelRms(const AudioClip& clip, int channel, std::int64_t from, std::int64_t to) {
  double sum = 0;
  for (std::int64_t i = from; i < to; ++i) {
    const double v = clip.data()[static_cast<std::size_t>(i * clip.channels() + channel)];
    sum += v * v;
  }
  return std::sqrt(sum / static_cast<double>(to - from));
}

struct Format {
  const char* name;
  int sfFormat;
  AudioType type;
  int channels;
  int rate;
  // Bytes per frame for PCM; 0 for the lossy codecs, whose frame counts move
  // by the encoder's delay and padding.
  int frameBytes;
};

// Lets GoogleTest print a case by its name in failure messages instead of dumping its bytes.
std::ostream& operator<<(std::ostream& out, const Format& format) { return out << format.name; }

// For 16-bit PCM the last number is two bytes times the channel count: 4 for the stereo wav, 2 for
// the mono aiff.
const Format kFormats[] = {
    {"wav", SF_FORMAT_WAV | SF_FORMAT_PCM_16, AudioType::WAV, 2, 22050, 4},
    {"aiff", SF_FORMAT_AIFF | SF_FORMAT_PCM_16, AudioType::AIFF, 1, 8000, 2},
    {"ogg_vorbis", SF_FORMAT_OGG | SF_FORMAT_VORBIS, AudioType::OGGVORBIS, 2, 44100, 0},
    {"mp3", SF_FORMAT_MPEG | SF_FORMAT_MPEG_LAYER_III, AudioType::MPEG, 1, 24000, 0},
};

class AudioDecodeTest : public ::testing::TestWithParam<Format> {
 protected:
  void SetUp() override {
    const auto& f = GetParam();
    // Long enough that an Ogg stream cut short still holds whole pages.
    frames_ = f.rate * 2;
    original_ = Sine(f.channels, f.rate, frames_);
    auto bytes = Encode(f.sfFormat, original_, f.channels, f.rate);
    // A skip in SetUp keeps the test body from running, so the empty encoded_ is never decoded.
    if (!bytes) GTEST_SKIP() << "this libsndfile cannot write " << f.name;
    encoded_ = std::move(*bytes);
  }

  int frames_ = 0;
  std::vector<float> original_;
  Bytes encoded_;
};

TEST_P(AudioDecodeTest, DecodesWhatWasWritten) {
  const auto& f = GetParam();
  // Each file is decoded twice, once with its type named and once as UNKNOWN, where the format has
  // to be found from the bytes.
  for (AudioType type : {f.type, AudioType::UNKNOWN}) {
    SCOPED_TRACE(static_cast<int>(type));
    const auto clip = DecodeAudioClip(encoded_, type, "tone");
    ASSERT_NE(clip, nullptr);
    EXPECT_EQ(clip->name(), "tone");
    EXPECT_EQ(clip->channels(), f.channels);
    EXPECT_EQ(clip->frequency(), f.rate);
    ASSERT_EQ(clip->data().size(), static_cast<std::size_t>(clip->samples() * f.channels));
    if (f.frameBytes) {
      ASSERT_EQ(clip->samples(), frames_);
      for (std::size_t i = 0; i < original_.size(); ++i) {
        // 1/16384 is two steps of a 16-bit sample, which leaves room for rounding but not for a
        // shifted or swapped sample.
        ASSERT_NEAR(clip->data()[i], original_[i], 1.0 / 16384) << "sample " << i;
      }
    } else {
      // Within one MP3 frame either way, for the codecs' delay and padding.
      EXPECT_NEAR(static_cast<double>(clip->samples()), frames_, 1152);
      // Away from the edges, where the codecs fade in and pad.
      const std::int64_t from = clip->samples() / 4, to = clip->samples() * 3 / 4;
      for (int c = 0; c < f.channels; ++c) {
        // A sine of amplitude A has an RMS of A / sqrt(2): about 0.354 for channel 0 and 0.177 for
        // channel 1. The gap is far wider than the tolerance, so swapped or mixed channels fail.
        EXPECT_NEAR(ChannelRms(*clip, c, from, to), Amplitude(c) / std::numbers::sqrt2, 0.03)
            << "channel " << c;
      }
    }
  }
}

TEST_P(AudioDecodeTest, CutDataGivesOnlyTheFramesThatArePresent) {
  const auto& f = GetParam();
  const auto full = DecodeAudioClip(encoded_, f.type, "full");
  ASSERT_NE(full, nullptr);

  for (const double kept : {0.5, 0.9}) {
    SCOPED_TRACE(kept);
    const Bytes cut(encoded_.begin(),
                    encoded_.begin() + static_cast<std::ptrdiff_t>(encoded_.size() * kept));
    // Null is allowed too: libsndfile cannot open some cut Ogg streams.
    const auto clip = DecodeAudioClip(cut, f.type, "cut");
    if (!clip) continue;
    EXPECT_GT(clip->samples(), 0);
    EXPECT_EQ(clip->data().size(), static_cast<std::size_t>(clip->samples() * f.channels));
    // A cut file cannot hold much more than its share of the sound; padding
    // it out to the length its header declares would show here.
    EXPECT_LT(clip->samples(), full->samples());
    EXPECT_LE(static_cast<double>(clip->samples()),
              (kept + 0.1) * static_cast<double>(full->samples()));
    if (f.frameBytes) {
      // Whole frames that fit in the bytes left: 1000 bytes at 4 per frame hold at most 250. The
      // header takes some of them, so the bound is slightly generous.
      EXPECT_LE(clip->samples(), static_cast<std::int64_t>(cut.size()) / f.frameBytes);
    }
  }

  // Capture starts here, so warnings from the cuts above are not in it.
  LogCapture log;
  // As long as a plain PCM WAV header, so no sound is left to decode.
  const Bytes headerOnly(encoded_.begin(), encoded_.begin() + 44);
  EXPECT_FALSE(DecodeAudioClip(headerOnly, f.type, "stub"));
  EXPECT_TRUE(log.Contains(LogLevel::Warning, "\"stub\""));
}

// GoogleTest accepts only letters, digits and underscores in these suffixes, which limits the
// names in kFormats.
INSTANTIATE_TEST_SUITE_P(Formats, AudioDecodeTest, ::testing::ValuesIn(kFormats),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(AudioDecodeRejectTest, WrongTypeGarbageAndUnsupportedTypesGiveNullAndAWarning) {
  const auto tone = Sine(1, 8000, 800);
  const Bytes wav = *Encode(SF_FORMAT_WAV | SF_FORMAT_PCM_16, tone, 1, 8000);
  const Bytes ogg = *Encode(SF_FORMAT_OGG | SF_FORMAT_VORBIS, tone, 1, 8000);
  const std::string text = "<html><body>502 Bad Gateway</body></html>";
  const Bytes garbage(text.begin(), text.end());
  const Bytes empty;

  const struct {
    const char* name;
    const Bytes& bytes;
    AudioType type;
  } cases[] = {
      {"wav as mpeg", wav, AudioType::MPEG},
      {"wav as ogg", wav, AudioType::OGGVORBIS},
      {"ogg as wav", ogg, AudioType::WAV},
      {"ogg as mpeg", ogg, AudioType::MPEG},
      {"wav as a tracker module", wav, AudioType::MOD},
      {"wav as an unlisted code", wav, static_cast<AudioType>(99)},
      {"text, unknown type", garbage, AudioType::UNKNOWN},
      {"text as wav", garbage, AudioType::WAV},
      {"text as mpeg", garbage, AudioType::MPEG},
      {"nothing", empty, AudioType::UNKNOWN},
  };
  for (const auto& c : cases) {
    // A new capture for each case, so one case's warning cannot satisfy the next.
    LogCapture log;
    EXPECT_FALSE(DecodeAudioClip(c.bytes, c.type, c.name)) << c.name;
    EXPECT_TRUE(log.Contains(LogLevel::Warning, c.name)) << c.name;
  }
}

TEST(AudioClipTest, CreateCountsFramesAndRejectsBadShapes) {
  // 12 values in 3 channels are 4 frames, which last exactly one second at 4 Hz.
  const auto clip = AudioClip::Create("c", std::vector<float>(12, 0.25f), 3, 4);
  EXPECT_EQ(clip->samples(), 4);
  EXPECT_FLOAT_EQ(clip->length(), 1.0f);
  EXPECT_EQ(clip->data().size(), 12u);

  const struct {
    std::size_t samples;
    int channels;
    int frequency;
  } bad[] = {{4, 0, 8000}, {4, -1, 8000}, {4, 1, 0}, {4, 2, -44100}, {5, 2, 8000}};
  for (const auto& b : bad) {
    EXPECT_THROW(AudioClip::Create("c", std::vector<float>(b.samples), b.channels, b.frequency),
                 std::invalid_argument)
        << b.samples << " samples, " << b.channels << " channels, " << b.frequency << " Hz";
  }
}

}  // namespace
