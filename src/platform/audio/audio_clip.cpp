#include "platform/audio/audio_clip.h"

#include <stdexcept>
#include <utility>

namespace merolin::platform {

std::shared_ptr<AudioClip> AudioClip::Create(std::string name, std::vector<float> interleaved,
                                             int channels, int frequency) {
  if (channels < 1) throw std::invalid_argument("AudioClip: channels must be at least 1");
  if (frequency <= 0) throw std::invalid_argument("AudioClip: frequency must be positive");
  if (interleaved.size() % static_cast<std::size_t>(channels) != 0) {
    throw std::invalid_argument("AudioClip: the samples do not make whole frames");
  }
  // The constructor is private so every clip passes the checks above.
  return std::shared_ptr<AudioClip>(
      new AudioClip(std::move(name), std::move(interleaved), channels, frequency));
}

AudioClip::AudioClip(std::string name, std::vector<float> interleaved, int channels, int frequency)
    : name_(std::move(name)),
      frames_(static_cast<std::int64_t>(interleaved.size() / static_cast<std::size_t>(channels))),
      channels_(channels),
      frequency_(frequency),
      data_(std::move(interleaved)) {}

}  // namespace merolin::platform
