#pragma once

#include <filesystem>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "platform/audio/mfcc.h"

namespace merolin::platform {

// What each mouth shape sounds like in one voice: the mean coefficients of
// its frames, the spread of frames around their means (the same for every
// shape, so that no shape wins by being vaguer), and the level the voice was
// recorded at, against which loudness is measured.
class LipSyncProfile {
 public:
  struct Phoneme {
    std::string name;
    Mfcc::Coefficients mfcc{};
  };
  // The frames of one shape, for Build.
  struct Sample {
    std::string name;
    std::vector<Mfcc::Coefficients> frames;
  };

  // Throws std::invalid_argument when a sample has no frames.
  static LipSyncProfile Build(std::span<const Sample> samples, float referenceRms);
  // Throws std::runtime_error when the text or file is not a profile.
  static LipSyncProfile Parse(std::string_view json);
  static LipSyncProfile Load(const std::filesystem::path& file);
  std::string ToJson() const;

  const std::vector<Phoneme>& phonemes() const { return phonemes_; }
  float referenceRms() const { return referenceRms_; }

  // How much each phoneme (in phonemes() order) the coefficients sound like:
  // ratios that add up to 1.
  void Match(const Mfcc::Coefficients& mfcc, std::span<float> ratios) const;

 private:
  std::vector<Phoneme> phonemes_;
  Mfcc::Coefficients spread_{};
  float referenceRms_ = 0;
};

// The coefficients of the loud part of a mono recording — frames at half a
// frame's step, those within a fifth of the loudest — and the mean RMS of
// those frames.
struct VoicedFrames {
  std::vector<Mfcc::Coefficients> frames;
  float rms = 0;
};
VoicedFrames AnalyzeVoiced(std::span<const float> mono, int sampleRate);

}  // namespace merolin::platform
