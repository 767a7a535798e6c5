// Audio files held in memory (WAV, MP3, Ogg Vorbis and whatever else the
// decoder recognises), decoded into a clip.

#include <cstddef>
#include <cstdint>
#include <span>

#include "fuzz_support.h"
#include "platform/audio/audio_clip.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  merolin::fuzz::QuietLog();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using merolin::platform::AudioType;
  auto clip = merolin::platform::DecodeAudioClip(std::span(data, size), AudioType::UNKNOWN, "fuzz");
  if (!clip) return 0;
  merolin::fuzz::Require(clip->channels() > 0 && clip->frequency() > 0 && clip->samples() > 0,
                         "a decoded clip has channels, a rate and frames");
  merolin::fuzz::Require(clip->data().size() == static_cast<std::size_t>(clip->samples()) *
                                                    static_cast<std::size_t>(clip->channels()),
                         "a decoded clip holds every sample of its frames");
  return 0;
}
