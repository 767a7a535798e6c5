/*
 * Answers speech requests with real speech, made by running espeak-ng as a child process. A
 * request frame is checked field by field, its text is spoken into a WAV stream, and the samples
 * are resampled to 24 kHz and cut into numbered frames with pauses between them. The result is a
 * list of WsStep values for the server to play, so nothing here writes to the socket. A configured
 * fault is applied afterwards by truncating that list and adding a different ending.
 * ServeSynthesis ties this to a server and counts requests to pick each one's fault.
 */
#include "fakes/dev_synthesis.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string_view>

#include "fakes/loopback_server.h"
#include "fakes/peer_names.h"
#include "fakes/synthesis_frames.h"

extern char** environ;

namespace merolin::testing {
namespace {

// Samples per second of the audio sent. A request must name this rate, and Resample converts to
// it.
constexpr int kRate = 24000;
// The service's error codes for a request it cannot read and for text it
// cannot speak.
constexpr std::int32_t kBadRequest = 3001;
// Used for empty text and also for text that yields no samples.
constexpr std::int32_t kBadText = 3011;
constexpr std::int32_t kServerError = 3031;

struct Refusal {
  std::int32_t code;
  std::string message;
};

// Reads at most four bytes, first byte highest: 00 00 01 02 gives 258.
std::uint32_t BigEndian(std::string_view bytes) {
  std::uint32_t value = 0;
  for (unsigned char byte : bytes.substr(0, 4)) value = value << 8 | byte;
  return value;
}

// Reads at most four bytes from the last to the first, so the same function serves 16-bit and
// 32-bit WAV fields: 10 00 gives 16.
std::uint32_t LittleEndian(std::string_view bytes) {
  std::uint32_t value = 0;
  for (std::size_t i = std::min<std::size_t>(bytes.size(), 4); i-- > 0;) {
    value = value << 8 | static_cast<unsigned char>(bytes[i]);
  }
  return value;
}

// The JSON of a full client request (version 1, one header word, JSON,
// uncompressed) whose length field holds.
std::optional<nlohmann::json> ReadRequestFrame(const WsReceived& frame, Refusal& refusal) {
  const std::string_view data = frame.data;
  // Set up front so that each early return below leaves a reason. After a success it still holds
  // this text, so it means something only when the result is empty.
  refusal = {kBadRequest, "invalid request frame"};
  // Four header bytes and four length bytes come before the JSON. The fourth header byte is not
  // checked.
  if (!frame.binary || data.size() < 8 || data.substr(0, 3) != std::string_view("\x11\x10\x10", 3))
    return std::nullopt;
  // The length must match exactly: a frame of 108 bytes has to declare 100.
  if (BigEndian(data.substr(4)) != data.size() - 8) return std::nullopt;
  // With exceptions turned off, bad JSON comes back as a discarded value, which is not an object
  // and so is refused below.
  auto json = nlohmann::json::parse(data.substr(8), nullptr, false);
  if (!json.is_object()) return std::nullopt;
  return json;
}

// A missing group, a missing field and a value of another type all read as an empty string, so
// callers need a single check.
std::string Field(const nlohmann::json& json, const char* group, const char* name) {
  auto at = json.find(group);
  if (at == json.end() || !at->is_object()) return {};
  auto field = at->find(name);
  return field != at->end() && field->is_string() ? field->get<std::string>() : std::string();
}

// A number written as a string counts as missing and gives `otherwise`.
double Number(const nlohmann::json& json, const char* group, const char* name, double otherwise) {
  auto at = json.find(group);
  if (at == json.end() || !at->is_object()) return otherwise;
  auto field = at->find(name);
  return field != at->end() && field->is_number() ? field->get<double>() : otherwise;
}

// What espeak-ng writes for `text`: a WAV stream of unknown length. The text
// goes through its stdin, never its command line.
std::optional<std::string> RunEspeak(const std::string& text, const std::string& voice,
                                     int wordsPerMinute, int pitch) {
  int in[2], out[2];
  // Close-on-exec keeps the original descriptors out of the child, which gets just the duplicates
  // made below. If it inherited the write end of its own stdin, it would never see the end of the
  // text.
  if (::pipe2(in, O_CLOEXEC) != 0) return std::nullopt;
  UniqueFd readText(in[0]), writeText(in[1]);
  if (::pipe2(out, O_CLOEXEC) != 0) return std::nullopt;
  UniqueFd readWav(out[0]), writeWav(out[1]);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, in[0], STDIN_FILENO);
  posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
  posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
  // The caller's threads may block the stop signals; the child starts clean.
  posix_spawnattr_t attributes;
  posix_spawnattr_init(&attributes);
  sigset_t none;
  sigemptyset(&none);
  posix_spawnattr_setsigmask(&attributes, &none);
  posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGMASK);
  const std::string speed = std::to_string(wordsPerMinute), height = std::to_string(pitch);
  // argv points into these strings, so the list must be complete before the pointers are taken and
  // must outlive the spawn.
  std::vector<std::string> args = {"espeak-ng", "--stdout", "--stdin", "-v",  voice,
                                   "-s",        speed,      "-p",      height};
  std::vector<char*> argv;
  for (auto& arg : args) argv.push_back(arg.data());
  argv.push_back(nullptr);
  pid_t child = 0;
  int spawned = ::posix_spawnp(&child, "espeak-ng", &actions, &attributes, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attributes);
  // The parent must drop the child's ends. While it held the WAV write end, the read loop below
  // would never reach end of file.
  readText.Reset();
  writeWav.Reset();
  if (spawned != 0) return std::nullopt;

  // The text (at most a few kilobytes) fits the pipe: no need to read while
  // writing.
  std::string_view rest = text;
  // A write may take part of the text, so the loop goes on with the remainder. On an error `rest`
  // stays non-empty, which the final check treats as failure.
  while (!rest.empty()) {
    ssize_t put = ::write(writeText.get(), rest.data(), rest.size());
    if (put < 0 && errno == EINTR) continue;
    if (put <= 0) break;
    rest.remove_prefix(static_cast<std::size_t>(put));
  }
  // Closing the pipe is what tells espeak-ng that the text is complete; without it both sides
  // would wait for each other.
  writeText.Reset();
  std::string wav;
  char buffer[65536];
  for (;;) {
    ssize_t got = ::read(readWav.get(), buffer, sizeof buffer);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) break;
    wav.append(buffer, static_cast<std::size_t>(got));
  }
  int status = 0;
  // Runs even when writing failed, so the child is reaped and does not remain a zombie.
  while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {
  }
  // Output counts only if the whole text was delivered and the child exited normally with status
  // 0.
  if (!rest.empty() || !WIFEXITED(status) || WEXITSTATUS(status) != 0) return std::nullopt;
  return wav;
}

// The mono 16-bit samples of espeak-ng's WAV stream, at its own rate.
std::optional<std::vector<std::int16_t>> Samples(std::string_view wav, int& rate) {
  // Walks the RIFF chunks after the 12-byte header. The format chunk must come before the data,
  // since it says how to read the samples.
  if (wav.size() < 12 || wav.substr(0, 4) != "RIFF" || wav.substr(8, 4) != "WAVE")
    return std::nullopt;
  std::size_t at = 12;
  bool mono16 = false;
  while (at + 8 <= wav.size()) {
    const auto id = wav.substr(at, 4);
    const std::size_t size = LittleEndian(wav.substr(at + 4, 4));
    at += 8;
    // Offsets within the chunk: format tag at 0 (1 is PCM), channels at 2, sample rate at 4, bits
    // per sample at 14.
    if (id == "fmt " && size >= 16 && at + 16 <= wav.size()) {
      mono16 = LittleEndian(wav.substr(at, 2)) == 1 && LittleEndian(wav.substr(at + 2, 2)) == 1 &&
               LittleEndian(wav.substr(at + 14, 2)) == 16;
      rate = static_cast<int>(LittleEndian(wav.substr(at + 4, 4)));
    } else if (id == "data") {
      // A stream cannot know its length: the data runs to the end.
      if (!mono16 || rate <= 0) return std::nullopt;
      // A trailing odd byte is dropped: five bytes give two samples.
      std::vector<std::int16_t> samples((wav.size() - at) / 2);
      for (std::size_t i = 0; i < samples.size(); ++i) {
        samples[i] = static_cast<std::int16_t>(LittleEndian(wav.substr(at + 2 * i, 2)));
      }
      return samples;
    }
    // RIFF chunks are padded to an even length, so a size of 5 advances by 6.
    at += size + (size & 1);
  }
  return std::nullopt;
}

// Linear interpolation onto the service's rate, as 16-bit little-endian PCM.
std::string Resample(const std::vector<std::int16_t>& samples, int rate) {
  std::string pcm;
  if (samples.empty()) return pcm;
  // Input samples per output sample. Three samples at 12000 Hz give a step of 0.5 and a count of 2
  // / 0.5 + 1 = 5, at positions 0, 0.5, 1, 1.5 and 2.
  const double step = static_cast<double>(rate) / kRate;
  const auto count = static_cast<std::size_t>(static_cast<double>(samples.size() - 1) / step) + 1;
  pcm.reserve(count * 2);
  for (std::size_t i = 0; i < count; ++i) {
    const double position = static_cast<double>(i) * step;
    const auto index = static_cast<std::size_t>(position);
    const double fraction = position - static_cast<double>(index);
    const double a = samples[index];
    // The last sample has no successor and is held instead of reading past the end.
    const double b = index + 1 < samples.size() ? samples[index + 1] : a;
    const auto value = static_cast<std::int16_t>(std::lround(a + (b - a) * fraction));
    // Unsigned, so the shift yields the plain high byte: -2 is 0xFFFE and goes out as FE FF.
    const auto bits = static_cast<std::uint16_t>(value);
    pcm.push_back(static_cast<char>(bits & 0xFF));
    pcm.push_back(static_cast<char>(bits >> 8));
  }
  return pcm;
}

// espeak-ng's Mandarin voice reads Han characters; everything else goes to
// its English one. Both female, like the lip-sync profile.
std::string VoiceFor(std::string_view text) {
  // Looks for the lead byte of a three-byte UTF-8 character, E0 to EF; Han characters such as the
  // one encoded E4 BD A0 have one. A single match sends the whole text to the Mandarin voice.
  bool han = std::any_of(text.begin(), text.end(),
                         [](char c) { return (static_cast<unsigned char>(c) & 0xF0) == 0xE0; });
  return han ? "cmn+f3" : "en-us+f3";
}

// The error frame is the entire answer, with no acknowledgement before it.
std::vector<WsStep> Refuse(const Refusal& refusal, const DevSynthesisOptions& options) {
  if (options.log) options.log("synthesis refused: " + refusal.message);
  return {WsStep::Binary(ErrorFrame(refusal.code, refusal.message))};
}

}  // namespace

std::vector<WsStep> AnswerSynthesisRequest(const WsReceived& request,
                                           const DevSynthesisOptions& options) {
  Refusal refusal;
  auto json = ReadRequestFrame(request, refusal);
  if (!json) return Refuse(refusal, options);
  if (Field(*json, "app", "appid") != options.appid)
    return Refuse({kBadRequest, "unknown appid"}, options);
  if (Field(*json, "request", "operation") != "submit")
    return Refuse({kBadRequest, "only the submit operation is served"}, options);
  // The rate has to be given, since a missing one reads as 0 and is refused. Bits and channel may
  // be left out.
  if (Field(*json, "audio", "encoding") != "pcm" || Number(*json, "audio", "rate", 0) != kRate ||
      Number(*json, "audio", "bits", 16) != 16 || Number(*json, "audio", "channel", 1) != 1)
    return Refuse({kBadRequest, "only 24 kHz 16-bit mono pcm is served"}, options);
  const std::string text = Field(*json, "request", "text");
  if (text.empty()) return Refuse({kBadText, "empty text"}, options);
  const std::string reqid = Field(*json, "request", "reqid");

  // The ratios are clamped before scaling. Speed 1 gives 175 words per minute, and the limits give
  // 35 and 525. Pitch 1 gives 50, while 3 would give 150 and is held to 99.
  const double speed = std::clamp(Number(*json, "audio", "speed_ratio", 1), 0.2, 3.0);
  const double pitch = std::clamp(Number(*json, "audio", "pitch_ratio", 1), 0.1, 3.0);
  auto wav = RunEspeak(text, VoiceFor(text), static_cast<int>(std::lround(175 * speed)),
                       std::clamp(static_cast<int>(std::lround(50 * pitch)), 0, 99));
  int rate = 0;
  // A failed run and an unreadable WAV both end up empty here and share one refusal.
  auto samples = wav ? Samples(*wav, rate) : std::nullopt;
  if (!samples) return Refuse({kServerError, "espeak-ng could not speak the text"}, options);
  const std::string pcm = Resample(*samples, rate);
  if (pcm.empty()) return Refuse({kBadText, "nothing to say"}, options);

  // Written before any fault is applied, so the dump holds the full utterance even if the
  // connection is later cut short.
  AppendToDump(options.dumpDir, reqid, ".pcm", pcm);
  // At 100 ms this is 2400 samples, or 4800 bytes; doubling last keeps frames on sample
  // boundaries. The frame length must be at least one millisecond, or the next line divides by
  // zero.
  const std::size_t frameBytes = static_cast<std::size_t>(kRate * options.frame.count() / 1000) * 2;
  // Rounds up: 10000 bytes make three frames, the last holding 400 bytes.
  const std::size_t frames = (pcm.size() + frameBytes - 1) / frameBytes;
  if (options.log) {
    options.log("synthesis " + PlainName(reqid) + ": " + std::to_string(text.size()) +
                " bytes of text, " + std::to_string(pcm.size() / 2) + " samples in " +
                std::to_string(frames) + " frames");
  }
  std::vector<WsStep> steps = {WsStep::Binary(AckFrame())};
  for (std::size_t i = 0; i < frames; ++i) {
    // Sequences start at 1, and the last one is negated to mark the end: three frames go out as 1,
    // 2, -3.
    const auto sequence = static_cast<std::int32_t>(i + 1);
    steps.push_back(WsStep::Binary(AudioFrame(i + 1 == frames ? -sequence : sequence,
                                              pcm.substr(i * frameBytes, frameBytes))));
    // With a head start of 3, five frames go out as 1, 2, 3, pause, 4, pause, 5. No pause follows
    // the last.
    if (static_cast<int>(i) + 1 >= options.headStart && i + 1 < frames) {
      steps.push_back(WsStep::Pause(options.frame));
    }
  }
  return steps;
}

std::vector<WsStep> WithFault(std::vector<WsStep> steps, const SynthesisFault& fault) {
  if (fault.kind == SynthesisFault::Kind::None) return steps;
  // The acknowledgement comes first; audio frames follow, paced.
  const auto isAudio = [](const WsStep& step) { return step.kind == WsStep::Kind::Binary; };
  // The acknowledgement is binary too, hence the subtraction below. A refusal is a single binary
  // step, so it has zero audio frames and passes through unchanged.
  const auto total = static_cast<std::size_t>(std::count_if(steps.begin(), steps.end(), isAudio));
  const std::size_t frames = total == 0 ? 0 : total - 1;
  // Percentages round down: 50% of five frames lets two through.
  const std::size_t after = fault.percent ? frames * fault.after / 100 : fault.after;
  if (after >= frames) return steps;
  // Starts past the acknowledgement, which is kept even when `after` is 0. The loop stops right
  // after the last permitted audio frame, so the pause behind it is dropped. It cannot run off the
  // end because `after` is less than `frames`.
  std::size_t sent = 0, end = 1;
  for (; sent < after; ++end) {
    if (isAudio(steps[end])) ++sent;
  }
  steps.resize(end);
  switch (fault.kind) {
    case SynthesisFault::Kind::Close:
      steps.push_back(WsStep::Close(1000, ""));
      break;
    case SynthesisFault::Kind::Cut:
      steps.push_back(WsStep::Cut());
      break;
    case SynthesisFault::Kind::Stall:
    // None has already returned above; it is listed so the switch covers each kind.
    case SynthesisFault::Kind::None:
      steps.push_back(WsStep::Stall());
      break;
  }
  return steps;
}

void ServeSynthesis(FakeWebSocketServer& server, DevSynthesisOptions options) {
  server.RequireHeader("Authorization", "Bearer;" + options.token);
  // Counted on the server's one I/O thread.
  auto served = std::make_shared<std::size_t>(0);
  // The counter is held by shared pointer, so copies of this handler go on counting together. The
  // token is read above, before options is moved into the handler.
  server.Script({WsStep::Respond([options = std::move(options), served](const WsReceived& request) {
    auto steps = AnswerSynthesisRequest(request, options);
    // Refused requests are counted too, so they use up a place in the fault list.
    const std::size_t n = (*served)++;
    if (n >= options.faults.size()) return steps;
    const auto& fault = options.faults[n];
    if (options.log && fault.kind != SynthesisFault::Kind::None) {
      // Indexed by the enum's value, so the order must follow SynthesisFault::Kind.
      constexpr const char* kNames[] = {"none", "close", "cut", "stall"};
      options.log("synthesis request " + std::to_string(n + 1) + ": " +
                  kNames[static_cast<int>(fault.kind)] + " after " + std::to_string(fault.after) +
                  (fault.percent ? "%" : "") + " of the audio frames");
    }
    return WithFault(std::move(steps), fault);
  })});
}

}  // namespace merolin::testing
