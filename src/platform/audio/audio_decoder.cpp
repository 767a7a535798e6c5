#include <sndfile.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <new>
#include <optional>
#include <string>
#include <utility>

#include "platform/audio/audio_clip.h"
#include "platform/log/app_log.h"

namespace merolin::platform {
namespace {

// 1 GiB of floats: far beyond any clip the app plays from memory, and the
// guard against a few kilobytes of Vorbis silence decoding to gigabytes.
constexpr std::size_t kMaxSamples = std::size_t{1} << 28;
// The declared length is only a hint; a lying header must not reserve much.
constexpr std::size_t kMaxReservedSamples = std::size_t{1} << 22;
constexpr sf_count_t kChunkFrames = 4096;

struct MemoryFile {
  std::span<const std::uint8_t> bytes;
  sf_count_t position = 0;

  sf_count_t size() const { return static_cast<sf_count_t>(bytes.size()); }
};

MemoryFile& FileOf(void* user) { return *static_cast<MemoryFile*>(user); }

sf_count_t Length(void* user) { return FileOf(user).size(); }

sf_count_t Seek(sf_count_t offset, int whence, void* user) {
  auto& file = FileOf(user);
  sf_count_t base = 0;
  switch (whence) {
    case SEEK_SET:
      break;
    case SEEK_CUR:
      base = file.position;
      break;
    case SEEK_END:
      base = file.size();
      break;
    default:
      return -1;
  }
  sf_count_t target = 0;
  if (__builtin_add_overflow(base, offset, &target) || target < 0) return -1;
  // Past the end is allowed, as for a real file; reads there return nothing.
  file.position = target;
  return target;
}

sf_count_t Read(void* destination, sf_count_t count, void* user) {
  auto& file = FileOf(user);
  if (count <= 0 || file.position >= file.size()) return 0;
  const sf_count_t n = std::min(count, file.size() - file.position);
  std::memcpy(destination, file.bytes.data() + file.position, static_cast<std::size_t>(n));
  file.position += n;
  return n;
}

sf_count_t Write(const void*, sf_count_t, void*) { return 0; }

sf_count_t Tell(void* user) { return FileOf(user).position; }

struct SndfileCloser {
  void operator()(SNDFILE* file) const { sf_close(file); }
};

std::optional<int> MajorFormatFor(AudioType type) {
  switch (type) {
    case AudioType::MPEG:
      return SF_FORMAT_MPEG;
    case AudioType::OGGVORBIS:
      return SF_FORMAT_OGG;
    case AudioType::WAV:
      return SF_FORMAT_WAV;
    case AudioType::AIFF:
      return SF_FORMAT_AIFF;
    default:
      return std::nullopt;
  }
}

bool Matches(AudioType type, int format) {
  if (type == AudioType::UNKNOWN) return true;
  int major = format & SF_FORMAT_TYPEMASK;
  // A WAV with the extensible header is still what callers call WAV.
  if (major == SF_FORMAT_WAVEX) major = SF_FORMAT_WAV;
  return MajorFormatFor(type) == major;
}

std::string FormatName(int format) {
  SF_FORMAT_INFO info{};
  info.format = format & SF_FORMAT_TYPEMASK;
  if (sf_command(nullptr, SFC_GET_FORMAT_INFO, &info, sizeof(info)) == 0 && info.name) {
    return info.name;
  }
  return "format " + std::to_string(info.format);
}

std::string TypeName(AudioType type) {
  return "type " + std::to_string(static_cast<std::int32_t>(type));
}

class Decoder {
 public:
  Decoder(std::span<const std::uint8_t> encoded, AudioType type, std::string name)
      : file_{encoded}, type_(type), name_(std::move(name)) {}

  std::shared_ptr<AudioClip> Run() {
    if (type_ != AudioType::UNKNOWN && !MajorFormatFor(type_)) {
      return Fail(TypeName(type_) + " is not a format decoded here");
    }
    if (file_.bytes.empty()) return Fail("no data");

    SF_VIRTUAL_IO io{Length, Seek, Read, Write, Tell};
    SF_INFO info{};
    std::unique_ptr<SNDFILE, SndfileCloser> sound(sf_open_virtual(&io, SFM_READ, &info, &file_));
    // libsndfile keeps the error of a failed open in a global, so with decodes
    // failing at once on other threads the text may be theirs; only the log
    // line can suffer.
    if (!sound) return Fail(std::string("not readable audio: ") + sf_strerror(nullptr));
    if (!Matches(type_, info.format)) {
      return Fail("the data is " + FormatName(info.format) + ", not " + TypeName(type_));
    }
    if (info.channels < 1 || info.samplerate <= 0) return Fail("the header is corrupt");

    const auto channels = static_cast<std::size_t>(info.channels);
    std::vector<float> samples;
    try {
      if (info.frames > 0) {
        samples.reserve(
            std::min(static_cast<std::size_t>(info.frames), kMaxReservedSamples / channels) *
            channels);
      }
      // Read until libsndfile has nothing more rather than up to the declared
      // count: a cut-off MP3 still declares its full length.
      const std::size_t chunk = static_cast<std::size_t>(kChunkFrames) * channels;
      for (;;) {
        const std::size_t have = samples.size();
        if (have + chunk > kMaxSamples) return Fail("too long to hold in memory");
        samples.resize(have + chunk);
        const sf_count_t got = sf_readf_float(sound.get(), samples.data() + have, kChunkFrames);
        samples.resize(have + static_cast<std::size_t>(std::max<sf_count_t>(got, 0)) * channels);
        if (got <= 0) break;
      }
      samples.shrink_to_fit();
    } catch (const std::bad_alloc&) {
      return Fail("out of memory");
    }

    const auto frames = static_cast<sf_count_t>(samples.size() / channels);
    if (frames == 0) return Fail("no audio frames could be decoded");
    if (sf_error(sound.get()) != SF_ERR_NO_ERROR) {
      AppLog::Warning(Prefix() + "kept the " + std::to_string(frames) +
                      " frames before a decoding error: " + sf_strerror(sound.get()));
    } else if (info.frames == SF_COUNT_MAX) {
      // libsndfile's way of saying it found no end to an Ogg stream.
      AppLog::Warning(Prefix() + "the end is missing; kept " + std::to_string(frames) + " frames");
    } else if (frames < info.frames) {
      AppLog::Warning(Prefix() + "cut short: " + std::to_string(frames) + " of " +
                      std::to_string(info.frames) + " declared frames");
    }
    return AudioClip::Create(std::move(name_), std::move(samples), info.channels, info.samplerate);
  }

 private:
  std::string Prefix() const { return "DecodeAudioClip \"" + name_ + "\": "; }

  std::shared_ptr<AudioClip> Fail(const std::string& why) const {
    AppLog::Warning(Prefix() + why);
    return nullptr;
  }

  MemoryFile file_;
  AudioType type_;
  std::string name_;
};

}  // namespace

std::shared_ptr<AudioClip> DecodeAudioClip(std::span<const std::uint8_t> encoded, AudioType type,
                                           std::string name) {
  return Decoder(encoded, type, std::move(name)).Run();
}

}  // namespace merolin::platform
