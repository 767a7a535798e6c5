#pragma once

#include <array>
#include <span>
#include <vector>

struct kiss_fftr_state;

namespace merolin::platform {

// Mel-frequency cepstral coefficients of short frames of mono audio. The
// tables and buffers are made once, so Analyze neither allocates nor frees.
// The analysis window lasts about as long at every rate, and the mel bands
// cover the same frequencies, so a profile made at one rate matches at another.
class Mfcc {
 public:
  static constexpr int kCoefficients = 12;
  using Coefficients = std::array<float, kCoefficients>;

  explicit Mfcc(int sampleRate);
  ~Mfcc();
  Mfcc(const Mfcc&) = delete;
  Mfcc& operator=(const Mfcc&) = delete;

  int sampleRate() const { return sampleRate_; }
  // Samples in one analysis frame.
  int frameLength() const { return frameLength_; }

  // `frame` holds frameLength() samples; fills `out` (c1 onwards: the overall
  // level, c0, is left out so that loudness does not move the shape) and
  // returns the frame's RMS.
  float Analyze(std::span<const float> frame, Coefficients& out);

 private:
  struct Band {
    int first;
    std::vector<float> weights;
  };

  int sampleRate_;
  int frameLength_;
  int fftLength_;
  kiss_fftr_state* fft_;
  std::vector<float> window_;
  std::vector<float> input_;
  std::vector<float> spectrum_;  // kiss_fft_cpx pairs
  std::vector<float> power_;
  std::vector<float> logBands_;
  std::vector<Band> bands_;
  std::vector<float> dct_;  // kCoefficients rows of the bands' count
};

}  // namespace merolin::platform
