#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "fakes/websocket_server.h"
#include "support/secret_markers.h"

namespace merolin::testing {

struct DevSynthesisOptions {
  // What a request must name, and the access token its handshake must carry
  // as "Authorization: Bearer;<token>".
  std::string appid = "merolin-dev";
  std::string token = markers::kTtsToken;
  // Audio per frame. The first `headStart` frames go at once, as a service
  // that synthesises faster than real time would send them; the rest follow
  // at the pace they play.
  std::chrono::milliseconds frame{100};
  int headStart = 3;
  // When set, each utterance's audio as sent (16-bit little-endian PCM at
  // 24 kHz) goes into <dumpDir>/<reqid>.pcm.
  std::filesystem::path dumpDir{};
  std::function<void(const std::string&)> log{};
};

// What the speech-synthesis service answers a request frame: an error frame
// for a request it cannot serve, else the acknowledgement and the speech
// espeak-ng makes of the text, resampled to 24 kHz, in paced audio frames.
std::vector<WsStep> AnswerSynthesisRequest(const WsReceived& request,
                                           const DevSynthesisOptions& options);

// The speech-synthesis service on `server`, for as long as the server runs.
void ServeSynthesis(FakeWebSocketServer& server, DevSynthesisOptions options);

}  // namespace merolin::testing
