#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "fakes/websocket_server.h"
#include "support/secret_markers.h"

namespace merolin::testing {

struct DevRecognitionOptions {
  // The account the connection address must be signed for.
  std::string appid = "merolin-dev";
  std::string secretId = markers::kAsrSecretId;
  std::string secretKey = markers::kAsrSecretKey;
  // What it "hears": a sentence starts with the first word of this and
  // grows by one word for every 200 ms of voice, from the start again once
  // all are said.
  std::string sentence = "hello this is the demo recognition service and it heard you speak";
  // 10 ms frames whose RMS reaches this (16-bit full scale) count as voice:
  // espeak-ng's speech stays above it for about three frames in four, a
  // microphone's room noise below it.
  double voiceRms = 500;
  // After this many milliseconds of audio the connection is cut, TCP reset
  // included, as a service that vanishes mid-utterance; unset: never.
  std::optional<int> vanishAfterMs{};
  // When set, each connection's audio as received goes into
  // <dumpDir>/<voice_id>.pcm, and the steady-clock time of each message's
  // arrival (microseconds, a line each) into <voice_id>.arrivals.
  std::filesystem::path dumpDir{};
  // Unix seconds; empty: the system clock.
  std::function<std::int64_t()> nowSeconds{};
  // One line per connection: let in, or refused and why. Never the secret
  // key or the signature.
  std::function<void(const std::string&)> log{};
};

// What the speech-recognition service plays on a connection opened with
// `handshake`. An address it does not accept (path, appid, secret id,
// signature, time window, engine or format) gets one JSON text with a
// non-zero code, then the closing handshake. Otherwise a JSON text with code
// 0, then results of the audio as it arrives (16-bit little-endian PCM at
// 16 kHz, any message size): slice type 0 as voice starts a sentence, 1 for
// every 200 ms of voice after, 2 after the address's vad_silence_time
// (default 1000) ms of silence. A text {"type":"end"} ends the audio: the
// open sentence is made final, a JSON text with "final":1 follows, and the
// service closes. Audio time is counted in samples received, never on a
// clock, so a client may send faster than real time.
std::vector<WsStep> AnswerRecognitionHandshake(const WsHandshake& handshake,
                                               const DevRecognitionOptions& options);

// The speech-recognition service on `server`, for as long as the server runs.
void ServeRecognition(FakeWebSocketServer& server, DevRecognitionOptions options);

}  // namespace merolin::testing
