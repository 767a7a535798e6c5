#include "platform/audio/mfcc.h"

#include <kiss_fft.h>
#include <kiss_fftr.h>

#include <algorithm>
#include <cmath>
#include <numbers>
#include <stdexcept>

namespace merolin::platform {
namespace {

constexpr double kFrameSeconds = 0.032;
constexpr int kBands = 26;
// Vowels are told apart by their first three formants, all below this.
constexpr double kLowHz = 100;
constexpr double kHighHz = 5500;
constexpr float kPreEmphasis = 0.97f;

double HzToMel(double hz) { return 2595.0 * std::log10(1.0 + hz / 700.0); }
double MelToHz(double mel) { return 700.0 * (std::pow(10.0, mel / 2595.0) - 1.0); }

}  // namespace

Mfcc::Mfcc(int sampleRate)
    : sampleRate_(sampleRate),
      frameLength_(static_cast<int>(std::lround(sampleRate * kFrameSeconds))),
      fftLength_(kiss_fftr_next_fast_size_real(frameLength_)),
      fft_(kiss_fftr_alloc(fftLength_, 0, nullptr, nullptr)) {
  if (sampleRate < 8000 || !fft_) throw std::invalid_argument("unsupported sample rate");
  window_.resize(static_cast<std::size_t>(frameLength_));
  for (int i = 0; i < frameLength_; ++i) {
    window_[static_cast<std::size_t>(i)] =
        static_cast<float>(0.54 - 0.46 * std::cos(2 * std::numbers::pi * i / (frameLength_ - 1)));
  }
  input_.assign(static_cast<std::size_t>(fftLength_), 0.0f);
  const auto bins = static_cast<std::size_t>(fftLength_ / 2 + 1);
  spectrum_.resize(2 * bins);
  power_.resize(bins);
  logBands_.resize(kBands);

  // Triangular bands evenly spaced in mel, each over the FFT bins it covers.
  const double high = std::min(kHighHz, sampleRate / 2.0);
  const double lowMel = HzToMel(kLowHz);
  const double step = (HzToMel(high) - lowMel) / (kBands + 1);
  const double binHz = static_cast<double>(sampleRate) / fftLength_;
  for (int b = 0; b < kBands; ++b) {
    const double left = MelToHz(lowMel + step * b);
    const double centre = MelToHz(lowMel + step * (b + 1));
    const double right = MelToHz(lowMel + step * (b + 2));
    Band band{static_cast<int>(std::ceil(left / binHz)), {}};
    for (int bin = band.first; bin * binHz < right; ++bin) {
      const double hz = bin * binHz;
      band.weights.push_back(static_cast<float>(hz < centre ? (hz - left) / (centre - left)
                                                            : (right - hz) / (right - centre)));
    }
    bands_.push_back(std::move(band));
  }
  dct_.resize(static_cast<std::size_t>(kCoefficients * kBands));
  for (int k = 0; k < kCoefficients; ++k) {
    for (int b = 0; b < kBands; ++b) {
      dct_[static_cast<std::size_t>(k * kBands + b)] =
          static_cast<float>(std::cos(std::numbers::pi * (k + 1) * (b + 0.5) / kBands));
    }
  }
}

Mfcc::~Mfcc() { kiss_fftr_free(fft_); }

float Mfcc::Analyze(std::span<const float> frame, Coefficients& out) {
  const auto length = static_cast<std::size_t>(frameLength_);
  double energy = 0;
  float previous = 0;
  for (std::size_t i = 0; i < length; ++i) {
    const float sample = i < frame.size() ? frame[i] : 0.0f;
    energy += static_cast<double>(sample) * sample;
    input_[i] = (sample - kPreEmphasis * previous) * window_[i];
    previous = sample;
  }
  auto* spectrum = reinterpret_cast<kiss_fft_cpx*>(spectrum_.data());
  kiss_fftr(fft_, input_.data(), spectrum);
  for (std::size_t bin = 0; bin < power_.size(); ++bin) {
    power_[bin] = spectrum[bin].r * spectrum[bin].r + spectrum[bin].i * spectrum[bin].i;
  }
  for (std::size_t b = 0; b < bands_.size(); ++b) {
    const auto& band = bands_[b];
    float sum = 0;
    for (std::size_t w = 0; w < band.weights.size(); ++w) {
      sum += band.weights[w] * power_[static_cast<std::size_t>(band.first) + w];
    }
    logBands_[b] = std::log(sum + 1e-10f);
  }
  for (int k = 0; k < kCoefficients; ++k) {
    float sum = 0;
    for (int b = 0; b < kBands; ++b) {
      sum +=
          dct_[static_cast<std::size_t>(k * kBands + b)] * logBands_[static_cast<std::size_t>(b)];
    }
    out[static_cast<std::size_t>(k)] = sum;
  }
  return static_cast<float>(std::sqrt(energy / static_cast<double>(length)));
}

}  // namespace merolin::platform
