#include "platform/audio/lip_sync_profile.h"

#include <algorithm>
#include <cmath>
#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>
#include <stdexcept>

namespace merolin::platform {
namespace {

using Coefficients = Mfcc::Coefficients;

Coefficients ReadCoefficients(const nlohmann::json& values) {
  Coefficients out{};
  if (!values.is_array() || values.size() != out.size()) {
    throw std::runtime_error("lip-sync profile: coefficient list of the wrong length");
  }
  for (std::size_t i = 0; i < out.size(); ++i) out[i] = values.at(i).get<float>();
  return out;
}

}  // namespace

LipSyncProfile LipSyncProfile::Build(std::span<const Sample> samples, float referenceRms) {
  LipSyncProfile profile;
  profile.referenceRms_ = referenceRms;
  Coefficients squares{};
  std::size_t count = 0;
  for (const auto& sample : samples) {
    if (sample.frames.empty()) {
      throw std::invalid_argument("lip-sync profile: no frames for " + sample.name);
    }
    Phoneme phoneme{sample.name, {}};
    for (const auto& frame : sample.frames) {
      for (std::size_t i = 0; i < frame.size(); ++i) phoneme.mfcc[i] += frame[i];
    }
    for (auto& value : phoneme.mfcc) value /= static_cast<float>(sample.frames.size());
    for (const auto& frame : sample.frames) {
      for (std::size_t i = 0; i < frame.size(); ++i) {
        squares[i] += (frame[i] - phoneme.mfcc[i]) * (frame[i] - phoneme.mfcc[i]);
      }
    }
    count += sample.frames.size();
    profile.phonemes_.push_back(std::move(phoneme));
  }
  for (std::size_t i = 0; i < squares.size(); ++i) {
    profile.spread_[i] = std::max(std::sqrt(squares[i] / static_cast<float>(count)), 1e-3f);
  }
  return profile;
}

LipSyncProfile LipSyncProfile::Parse(std::string_view json) {
  try {
    const auto root = nlohmann::json::parse(json);
    LipSyncProfile profile;
    profile.referenceRms_ = root.at("referenceRms").get<float>();
    profile.spread_ = ReadCoefficients(root.at("spread"));
    for (const auto& entry : root.at("phonemes")) {
      profile.phonemes_.push_back(
          {entry.at("name").get<std::string>(), ReadCoefficients(entry.at("mfcc"))});
    }
    if (profile.phonemes_.empty() || !(profile.referenceRms_ > 0)) {
      throw std::runtime_error("lip-sync profile: no phonemes or no level");
    }
    return profile;
  } catch (const nlohmann::json::exception& error) {
    throw std::runtime_error(std::string("lip-sync profile: ") + error.what());
  }
}

LipSyncProfile LipSyncProfile::Load(const std::filesystem::path& file) {
  std::ifstream in(file, std::ios::binary);
  if (!in) throw std::runtime_error("lip-sync profile: cannot read " + file.string());
  std::ostringstream text;
  text << in.rdbuf();
  return Parse(text.str());
}

std::string LipSyncProfile::ToJson() const {
  auto rounded = [](const Coefficients& values) {
    auto list = nlohmann::ordered_json::array();
    for (float value : values) list.push_back(std::round(static_cast<double>(value) * 1e4) / 1e4);
    return list;
  };
  nlohmann::ordered_json root;
  root["referenceRms"] = std::round(static_cast<double>(referenceRms_) * 1e5) / 1e5;
  root["spread"] = rounded(spread_);
  root["phonemes"] = nlohmann::ordered_json::array();
  for (const auto& phoneme : phonemes_) {
    root["phonemes"].push_back({{"name", phoneme.name}, {"mfcc", rounded(phoneme.mfcc)}});
  }
  return root.dump(1) + "\n";
}

void LipSyncProfile::Match(const Coefficients& mfcc, std::span<float> ratios) const {
  // Likelihoods under equal Gaussians around each shape's mean, relative to
  // the nearest one so that the exponent never underflows for all of them.
  float nearest = INFINITY;
  for (std::size_t p = 0; p < phonemes_.size() && p < ratios.size(); ++p) {
    float distance = 0;
    for (std::size_t i = 0; i < mfcc.size(); ++i) {
      const float d = (mfcc[i] - phonemes_[p].mfcc[i]) / spread_[i];
      distance += d * d;
    }
    ratios[p] = distance;
    nearest = std::min(nearest, distance);
  }
  float sum = 0;
  for (std::size_t p = 0; p < phonemes_.size() && p < ratios.size(); ++p) {
    ratios[p] = std::exp(-(ratios[p] - nearest) / 2);
    sum += ratios[p];
  }
  for (std::size_t p = 0; p < phonemes_.size() && p < ratios.size(); ++p) ratios[p] /= sum;
}

VoicedFrames AnalyzeVoiced(std::span<const float> mono, int sampleRate) {
  Mfcc mfcc(sampleRate);
  const auto length = static_cast<std::size_t>(mfcc.frameLength());
  struct Frame {
    Coefficients coefficients;
    float rms;
  };
  std::vector<Frame> all;
  for (std::size_t at = 0; at + length <= mono.size(); at += length / 2) {
    Frame frame{};
    frame.rms = mfcc.Analyze(mono.subspan(at, length), frame.coefficients);
    all.push_back(frame);
  }
  float loudest = 0;
  for (const auto& frame : all) loudest = std::max(loudest, frame.rms);
  VoicedFrames voiced;
  for (const auto& frame : all) {
    if (loudest > 0 && frame.rms >= loudest / 5) {
      voiced.frames.push_back(frame.coefficients);
      voiced.rms += frame.rms;
    }
  }
  if (!voiced.frames.empty()) voiced.rms /= static_cast<float>(voiced.frames.size());
  return voiced;
}

}  // namespace merolin::platform
