// The synthesis service's binary frames, as one session reads them until the
// stream ends, then the streamed clip's reader over what arrived. The input
// is a series of frames, each after its length in two bytes (big-endian).

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <stdexcept>
#include <vector>

#include "fuzz_support.h"
#include "runtime_world.h"
#include "speech/volc_engine_tts.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  merolin::fuzz::QuietLog();
  merolin::fuzz::RuntimeWorld::Instance();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using merolin::speech::VolcEngineTTS;
  auto tts = std::make_shared<VolcEngineTTS>();
  std::size_t at = 0;
  while (size - at >= 2) {
    std::size_t length = std::size_t{data[at]} << 8 | data[at + 1];
    at += 2;
    if (length > size - at) length = size - at;
    const VolcEngineTTS::Bytes frame(data + at, data + at + length);
    at += length;
    bool over = true;
    try {
      over = tts->ParseResponse(frame);
    } catch (const std::runtime_error&) {
      // A compressed payload: the session fails.
    }
    if (over) break;
  }
  std::vector<float> samples(2048);
  tts->onPcmReadercallback(samples);
  for (float sample : samples) {
    merolin::fuzz::Require(std::fabs(sample) <= 32768.0f / 32767.0f,
                           "the clip plays samples of 16-bit PCM");
  }
  tts->Release(std::nullopt);
  tts->Reset();
  merolin::fuzz::RuntimeWorld::Instance().FrameAfter(0);
  return 0;
}
