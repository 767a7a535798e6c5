/*
 * Builds clips from samples in memory or from a reader callback, refusing bad arguments before a
 * clip exists. Both ways go through the first Create: a reader that isn't streamed is drained into
 * a vector first, while a streamed clip passes in no samples and gets its length and callbacks
 * afterwards.
 */
#include "platform/audio/audio_clip.h"

#include <algorithm>
#include <stdexcept>
#include <utility>

namespace merolin::platform {

std::shared_ptr<AudioClip> AudioClip::Create(std::string name, std::vector<float> interleaved,
                                             int channels, int frequency) {
  if (channels < 1) throw std::invalid_argument("AudioClip: channels must be at least 1");
  if (frequency <= 0) throw std::invalid_argument("AudioClip: frequency must be positive");
  // Needs the channel check above, since a remainder by zero is undefined. Seven samples in 2
  // channels leave 1 over and throw; no samples at all pass as 0 frames.
  if (interleaved.size() % static_cast<std::size_t>(channels) != 0) {
    throw std::invalid_argument("AudioClip: the samples do not make whole frames");
  }
  // The constructor is private so every clip passes the checks above.
  return std::shared_ptr<AudioClip>(
      new AudioClip(std::move(name), std::move(interleaved), channels, frequency));
}

std::shared_ptr<AudioClip> AudioClip::Create(std::string name, int lengthSamples, int channels,
                                             int frequency, bool stream, PCMReaderCallback reader,
                                             PCMSetPositionCallback setPosition) {
  if (lengthSamples < 0) throw std::invalid_argument("AudioClip: length must not be negative");
  if (!reader) throw std::invalid_argument("AudioClip: a clip made from a reader needs one");
  auto frames = static_cast<std::size_t>(lengthSamples);
  // A count below 1 is sized as 1, because -1 converted to size_t would be enormous; Create still
  // gets the real count and throws.
  if (!stream) {
    // Frame count times channels, checked by Create against whole frames.
    std::vector<float> samples(frames * static_cast<std::size_t>(std::max(channels, 1)));
    if (setPosition) setPosition(0);
    reader(samples);
    return Create(std::move(name), std::move(samples), channels, frequency);
  }
  auto clip = Create(std::move(name), {}, channels, frequency);
  // The empty vector gave 0 frames, so the real length goes in here, before anyone else holds the
  // clip.
  clip->frames_ = lengthSamples;
  clip->reader_ = std::move(reader);
  clip->setPosition_ = std::move(setPosition);
  return clip;
}

// frames_ is declared before data_, so the size is read before the vector is moved away: 96000
// floats in 2 channels give 48000 frames.
AudioClip::AudioClip(std::string name, std::vector<float> interleaved, int channels, int frequency)
    : name_(std::move(name)),
      frames_(static_cast<std::int64_t>(interleaved.size() / static_cast<std::size_t>(channels))),
      channels_(channels),
      frequency_(frequency),
      data_(std::move(interleaved)) {}

}  // namespace merolin::platform
