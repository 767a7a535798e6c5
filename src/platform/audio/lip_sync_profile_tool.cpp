// merolin-lipsync-profile NAME=recording.wav... : writes the lip-sync profile
// of the named recordings (one mouth shape each) to standard output.

#include <sndfile.h>

#include <cstdio>
#include <iostream>
#include <string>
#include <vector>

#include "platform/audio/lip_sync_profile.h"

namespace {

std::vector<float> ReadMono(const std::string& path, int& rate) {
  SF_INFO info{};
  SNDFILE* file = sf_open(path.c_str(), SFM_READ, &info);
  if (!file) throw std::runtime_error("cannot read " + path);
  std::vector<float> interleaved(static_cast<std::size_t>(info.frames * info.channels));
  sf_readf_float(file, interleaved.data(), info.frames);
  sf_close(file);
  std::vector<float> mono(static_cast<std::size_t>(info.frames));
  for (std::size_t i = 0; i < mono.size(); ++i) {
    for (int c = 0; c < info.channels; ++c) {
      mono[i] +=
          interleaved[i * static_cast<std::size_t>(info.channels) + static_cast<std::size_t>(c)] /
          static_cast<float>(info.channels);
    }
  }
  rate = info.samplerate;
  return mono;
}

}  // namespace

int main(int argc, char** argv) {
  using merolin::platform::LipSyncProfile;
  try {
    std::vector<LipSyncProfile::Sample> samples;
    float level = 0;
    for (int i = 1; i < argc; ++i) {
      const std::string argument = argv[i];
      const auto equals = argument.find('=');
      if (equals == std::string::npos) throw std::runtime_error("expected NAME=file.wav");
      int rate = 0;
      const auto mono = ReadMono(argument.substr(equals + 1), rate);
      auto voiced = merolin::platform::AnalyzeVoiced(mono, rate);
      level += voiced.rms;
      samples.push_back({argument.substr(0, equals), std::move(voiced.frames)});
    }
    if (samples.empty())
      throw std::runtime_error("usage: merolin-lipsync-profile NAME=file.wav...");
    std::cout
        << LipSyncProfile::Build(samples, level / static_cast<float>(samples.size())).ToJson();
    return 0;
  } catch (const std::exception& error) {
    std::cerr << error.what() << "\n";
    return 1;
  }
}
