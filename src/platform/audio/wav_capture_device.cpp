#include "platform/audio/wav_capture_device.h"

#include <sndfile.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <new>
#include <numbers>
#include <optional>
#include <span>
#include <utility>

namespace merolin::platform {
namespace {

// An hour of 48 kHz: far more than a capture source is ever asked to play,
// and a bound on what a bad header can make us hold.
constexpr std::int64_t kMaxFrames = std::int64_t{48000} * 3600;
constexpr sf_count_t kChunkFrames = 4096;

// The resampling filter: a Blackman-windowed sinc with this many zero
// crossings on each side, cut a little below the lower Nyquist rate so what
// lies above it does not fold back into the band speech lives in, and
// tabulated at this many fractional positions (a 1/512-sample error at
// most, far below what 16-bit audio resolves).
constexpr int kZeroCrossings = 16;
constexpr double kCutoff = 0.92;
constexpr std::int64_t kPhases = 256;

struct SndfileCloser {
  void operator()(SNDFILE* file) const { sf_close(file); }
};

// The file's channels averaged into one, at its own rate.
std::optional<std::vector<float>> ReadMono(const std::filesystem::path& file, int& rate,
                                           std::string& error) {
  SF_INFO info{};
  std::unique_ptr<SNDFILE, SndfileCloser> sound(sf_open(file.c_str(), SFM_READ, &info));
  if (!sound) {
    error = "cannot read " + file.string() + ": " + sf_strerror(nullptr);
    return std::nullopt;
  }
  if (info.channels < 1 || info.samplerate <= 0) {
    error = file.string() + ": the header is corrupt";
    return std::nullopt;
  }
  const auto channels = static_cast<std::size_t>(info.channels);
  std::vector<float> mono;
  try {
    std::vector<float> chunk(static_cast<std::size_t>(kChunkFrames) * channels);
    for (;;) {
      const sf_count_t got = sf_readf_float(sound.get(), chunk.data(), kChunkFrames);
      if (got <= 0) break;
      if (static_cast<std::int64_t>(mono.size()) + got > kMaxFrames) {
        error = file.string() + " is too long for a capture source";
        return std::nullopt;
      }
      for (sf_count_t frame = 0; frame < got; ++frame) {
        const float* first = chunk.data() + static_cast<std::size_t>(frame) * channels;
        float sum = 0;
        for (std::size_t channel = 0; channel < channels; ++channel) sum += first[channel];
        mono.push_back(sum / static_cast<float>(channels));
      }
    }
  } catch (const std::bad_alloc&) {
    error = file.string() + ": out of memory";
    return std::nullopt;
  }
  if (sf_error(sound.get()) != SF_ERR_NO_ERROR) {
    error = file.string() + ": " + sf_strerror(sound.get());
    return std::nullopt;
  }
  rate = info.samplerate;
  return mono;
}

std::vector<float> Resample(std::span<const float> in, int from, int to) {
  if (from == to) return {in.begin(), in.end()};

  // In input samples: the cut-off frequency as a fraction of the input rate,
  // and how far the kernel reaches either side of the output position.
  const double cutoff = 0.5 * kCutoff * std::min(1.0, static_cast<double>(to) / from);
  const double reach = kZeroCrossings / (2 * cutoff);
  const auto half = static_cast<std::int64_t>(std::ceil(reach));
  const auto taps = static_cast<std::size_t>(2 * half);

  // Row p weighs the input samples around a position p / kPhases past a
  // whole input sample; each row sums to one so a constant stays constant.
  std::vector<float> kernel(static_cast<std::size_t>(kPhases + 1) * taps);
  for (std::int64_t phase = 0; phase <= kPhases; ++phase) {
    float* row = kernel.data() + static_cast<std::size_t>(phase) * taps;
    double sum = 0;
    for (std::size_t tap = 0; tap < taps; ++tap) {
      // Distance from the output position to this tap's input sample.
      const double x = static_cast<double>(phase) / kPhases + static_cast<double>(half - 1) -
                       static_cast<double>(tap);
      double weight = 0;
      if (std::abs(x) < reach) {
        const double arg = 2 * cutoff * x;
        const double sinc =
            arg == 0 ? 1.0 : std::sin(std::numbers::pi * arg) / (std::numbers::pi * arg);
        const double u = x / reach;
        const double window =
            0.42 + 0.5 * std::cos(std::numbers::pi * u) + 0.08 * std::cos(2 * std::numbers::pi * u);
        weight = sinc * window;
      }
      row[tap] = static_cast<float>(weight);
      sum += weight;
    }
    for (std::size_t tap = 0; tap < taps; ++tap) row[tap] = static_cast<float>(row[tap] / sum);
  }

  const auto inFrames = static_cast<std::int64_t>(in.size());
  const std::int64_t outFrames = inFrames * to / from;
  std::vector<float> out(static_cast<std::size_t>(outFrames));
  for (std::int64_t n = 0; n < outFrames; ++n) {
    // Exact in integers, so a long file does not drift.
    const std::int64_t position = n * from;
    const std::int64_t whole = position / to;
    const std::int64_t phase = ((position % to) * kPhases * 2 + to) / (2 * to);  // nearest
    const float* row = kernel.data() + static_cast<std::size_t>(phase) * taps;
    const std::int64_t first = whole - half + 1;
    // Before the start and after the end the file is silent.
    const auto begin = static_cast<std::size_t>(std::max<std::int64_t>(0, -first));
    const auto end = static_cast<std::size_t>(
        std::clamp<std::int64_t>(inFrames - first, 0, static_cast<std::int64_t>(taps)));
    double sum = 0;
    for (std::size_t tap = begin; tap < end; ++tap) {
      sum += row[tap] * in[static_cast<std::size_t>(first) + tap];
    }
    out[static_cast<std::size_t>(n)] = static_cast<float>(sum);
  }
  return out;
}

}  // namespace

WavFileCaptureDevice::WavFileCaptureDevice(std::filesystem::path file, Pacing pacing)
    : file_(std::move(file)), pacing_(pacing) {}

WavFileCaptureDevice::~WavFileCaptureDevice() { Close(); }

bool WavFileCaptureDevice::Open(int frequency, int blockFrames, AudioCaptureCallback deliver,
                                std::string& error) {
  Close();
  if (frequency <= 0 || blockFrames <= 0) {
    error = "the capture needs a positive rate and block size";
    return false;
  }
  int rate = 0;
  auto mono = ReadMono(file_, rate, error);
  if (!mono) return false;
  std::vector<float> samples;
  try {
    samples = Resample(*mono, rate, frequency);
  } catch (const std::bad_alloc&) {
    error = file_.string() + ": out of memory";
    return false;
  }

  std::lock_guard lock(pumping_);
  samples_ = std::move(samples);
  position_ = 0;
  block_.assign(static_cast<std::size_t>(blockFrames), 0.0f);
  deliver_ = std::move(deliver);
  if (pacing_ == Pacing::RealTime) {
    auto period = std::chrono::nanoseconds(std::chrono::seconds(blockFrames)) / frequency;
    clock_ = std::make_unique<PacedThread>(period, [this] { DeliverBlock(); });
  }
  return true;
}

void WavFileCaptureDevice::Close() {
  // Joined before taking the lock: the clock's ticks do not take it.
  clock_.reset();
  std::lock_guard lock(pumping_);
  deliver_ = nullptr;
  samples_ = {};
}

void WavFileCaptureDevice::Pump(int blocks) {
  if (pacing_ != Pacing::Manual) return;
  std::lock_guard lock(pumping_);
  for (int i = 0; i < blocks && deliver_; ++i) DeliverBlock();
}

void WavFileCaptureDevice::DeliverBlock() {
  const std::size_t take = std::min(block_.size(), samples_.size() - position_);
  std::copy_n(samples_.begin() + static_cast<std::ptrdiff_t>(position_), take, block_.begin());
  std::fill(block_.begin() + static_cast<std::ptrdiff_t>(take), block_.end(), 0.0f);
  position_ += take;
  deliver_(block_);
}

}  // namespace merolin::platform
