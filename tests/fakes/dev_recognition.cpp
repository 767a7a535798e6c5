#include "fakes/dev_recognition.h"

#include <algorithm>
#include <charconv>
#include <chrono>
#include <cmath>
#include <memory>
#include <nlohmann/json.hpp>
#include <string_view>
#include <utility>

#include "fakes/peer_names.h"
#include "platform/crypto/crypto.h"

namespace merolin::testing {
namespace {

namespace crypto = platform::crypto;
using Json = nlohmann::ordered_json;

constexpr std::string_view kPathPrefix = "/asr/v2/";
// 10 ms of 16-bit mono PCM at 16 kHz.
constexpr std::size_t kFrameBytes = 320;
constexpr int kFrameMs = 10;
constexpr int kWordMs = 200;
constexpr std::int64_t kClockSkewSeconds = 5 * 60;
// The range of sentence-ending silences the service takes.
constexpr int kDefaultSilenceMs = 1000;
constexpr int kShortestSilenceMs = 240;
constexpr int kLongestSilenceMs = 2000;

// The service's error codes.
constexpr int kBadParameter = 4001;
constexpr int kAuthenticationFailed = 4002;
constexpr int kAppNotServed = 4003;
constexpr int kUnknownText = 4010;

struct Refusal {
  int code;
  std::string message;
};

// One parameter of the address, as written.
struct QueryItem {
  std::string_view text, name, value;
};

std::vector<QueryItem> Items(std::string_view query) {
  std::vector<QueryItem> items;
  std::size_t start = 0;
  while (start < query.size()) {
    const std::size_t end = std::min(query.find('&', start), query.size());
    const std::string_view text = query.substr(start, end - start);
    const std::size_t equals = std::min(text.find('='), text.size());
    if (!text.empty()) {
      items.push_back(
          {text, text.substr(0, equals), text.substr(std::min(equals + 1, text.size()))});
    }
    start = end + 1;
  }
  return items;
}

std::optional<std::string_view> Find(const std::vector<QueryItem>& items, std::string_view name) {
  auto at = std::find_if(items.begin(), items.end(),
                         [name](const QueryItem& item) { return item.name == name; });
  return at == items.end() ? std::nullopt : std::optional(at->value);
}

std::optional<std::int64_t> Integer(std::optional<std::string_view> text) {
  std::int64_t value = 0;
  if (!text || text->empty()) return std::nullopt;
  auto [end, error] = std::from_chars(text->data(), text->data() + text->size(), value);
  if (error != std::errc() || end != text->data() + text->size()) return std::nullopt;
  return value;
}

// The hex digits of every "%XX" in upper case, as crypto::PercentEncode
// writes them: a client may write either.
std::string UpperCaseEscapes(std::string_view text) {
  std::string out(text);
  for (std::size_t i = out.find('%'); i != std::string::npos && i + 2 < out.size();
       i = out.find('%', i + 1)) {
    for (std::size_t digit = i + 1; digit <= i + 2; ++digit) {
      if (out[digit] >= 'a' && out[digit] <= 'f') out[digit] = static_cast<char>(out[digit] - 32);
    }
  }
  return out;
}

// The voice id names the session in the log, so it must need no escaping.
std::int64_t NowSeconds(const DevRecognitionOptions& options) {
  if (options.nowSeconds) return options.nowSeconds();
  return std::chrono::duration_cast<std::chrono::seconds>(
             std::chrono::system_clock::now().time_since_epoch())
      .count();
}

// What a connection was let in with.
struct Address {
  std::string voiceId{};
  std::string engine{};
  int silenceMs = kDefaultSilenceMs;
};

// Why the address is refused, or nullopt with `address` filled in. The
// signed text is the host and port the client connected to, the path, "?"
// and the query without the signature, all as received.
std::optional<Refusal> CheckAddress(const WsHandshake& handshake,
                                    const DevRecognitionOptions& options, Address& address) {
  const std::string_view target = handshake.request.target;
  const std::size_t question = std::min(target.find('?'), target.size());
  const std::string_view path = target.substr(0, question);
  const auto items = Items(target.substr(std::min(question + 1, target.size())));
  address.voiceId = std::string(Find(items, "voice_id").value_or(""));

  if (!path.starts_with(kPathPrefix)) return Refusal{kBadParameter, "no such path"};
  if (path.substr(kPathPrefix.size()) != options.appid) {
    return Refusal{kAppNotServed, "the appid is not served here"};
  }
  if (Find(items, "secretid") != options.secretId) {
    return Refusal{kAuthenticationFailed, "unknown secretid"};
  }
  std::string signedText = handshake.request.Header("Host").value_or("") + std::string(path) + "?";
  bool first = true;
  for (const auto& item : items) {
    if (item.name == "signature") continue;
    if (!first) signedText += '&';
    signedText += item.text;
    first = false;
  }
  const std::string expected =
      crypto::PercentEncode(crypto::Base64Encode(crypto::HmacSha1(options.secretKey, signedText)));
  if (auto signature = Find(items, "signature");
      !signature || UpperCaseEscapes(*signature) != expected) {
    return Refusal{kAuthenticationFailed, "the signature does not match"};
  }
  const std::int64_t now = NowSeconds(options);
  auto timestamp = Integer(Find(items, "timestamp"));
  if (!timestamp || std::abs(*timestamp - now) > kClockSkewSeconds) {
    return Refusal{kAuthenticationFailed, "the timestamp is too far from now"};
  }
  auto expired = Integer(Find(items, "expired"));
  if (!expired || *expired <= now) {
    return Refusal{kAuthenticationFailed, "the signature has expired"};
  }

  address.engine = std::string(Find(items, "engine_model_type").value_or(""));
  if (!address.engine.starts_with("16k_")) {
    return Refusal{kBadParameter, "only 16k engines are served"};
  }
  if (Find(items, "voice_format") != "1") {
    return Refusal{kBadParameter, "only voice_format 1 (pcm) is served"};
  }
  if (address.voiceId.empty()) return Refusal{kBadParameter, "voice_id is missing"};
  if (!Integer(Find(items, "nonce"))) return Refusal{kBadParameter, "nonce is not a number"};
  if (auto silence = Find(items, "vad_silence_time")) {
    auto ms = Integer(silence);
    if (!ms || *ms < kShortestSilenceMs || *ms > kLongestSilenceMs) {
      return Refusal{kBadParameter, "vad_silence_time must be 240 to 2000"};
    }
    address.silenceMs = static_cast<int>(*ms);
  }
  return std::nullopt;
}

double Rms(std::string_view pcm) {
  double sum = 0;
  const std::size_t count = pcm.size() / 2;
  for (std::size_t i = 0; i < count; ++i) {
    const auto bits = static_cast<std::uint16_t>(static_cast<unsigned char>(pcm[2 * i]) |
                                                 static_cast<unsigned char>(pcm[2 * i + 1]) << 8);
    const double sample = static_cast<std::int16_t>(bits);
    sum += sample * sample;
  }
  return count == 0 ? 0 : std::sqrt(sum / static_cast<double>(count));
}

std::vector<std::string> Words(std::string_view sentence) {
  std::vector<std::string> words;
  for (std::size_t start = 0; start < sentence.size();) {
    const std::size_t end = std::min(sentence.find(' ', start), sentence.size());
    if (end > start) words.emplace_back(sentence.substr(start, end - start));
    start = end + 1;
  }
  return words;
}

// One let-in connection: the audio heard so far and the sentence open in it.
// Runs on the server's I/O thread only.
class Session : public std::enable_shared_from_this<Session> {
 public:
  Session(const DevRecognitionOptions& options, Address address)
      : voiceRms_(options.voiceRms),
        vanishAfterMs_(options.vanishAfterMs),
        dumpDir_(options.dumpDir),
        words_(Words(options.sentence)),
        address_(std::move(address)) {}

  std::vector<WsStep> Start() { return {WsStep::Text(Status().dump()), Listen()}; }

 private:
  WsStep Listen() {
    return WsStep::Respond(
        [self = shared_from_this()](const WsReceived& message) { return self->Hear(message); });
  }

  std::vector<WsStep> Hear(const WsReceived& message) {
    if (!message.binary) return End(message.data);
    AppendToDump(dumpDir_, address_.voiceId, ".pcm", message.data);
    const auto arrived = std::chrono::duration_cast<std::chrono::microseconds>(
        std::chrono::steady_clock::now().time_since_epoch());
    AppendToDump(dumpDir_, address_.voiceId, ".arrivals", std::to_string(arrived.count()) + "\n");
    std::vector<WsStep> steps;
    pending_ += message.data;
    std::size_t at = 0;
    for (; at + kFrameBytes <= pending_.size(); at += kFrameBytes) {
      Frame(std::string_view(pending_).substr(at, kFrameBytes), steps);
      if (vanishAfterMs_ && audioMs_ >= *vanishAfterMs_) {
        steps.push_back(WsStep::Cut());
        return steps;
      }
    }
    pending_.erase(0, at);
    steps.push_back(Listen());
    return steps;
  }

  // The only text the service reads is the end of the audio.
  std::vector<WsStep> End(const std::string& text) {
    const auto json = nlohmann::json::parse(text, nullptr, false);
    const auto type = json.is_object() ? json.find("type") : json.end();
    if (type == json.end() || *type != "end") {
      return {WsStep::Text(Status(kUnknownText, "unknown text message").dump()),
              WsStep::Close(1000, "")};
    }
    std::vector<WsStep> steps;
    if (speaking_) steps.push_back(Result(2));
    Json last = Status();
    last["message_id"] = MessageId();
    last["final"] = 1;
    steps.push_back(WsStep::Text(last.dump()));
    steps.push_back(WsStep::Close(1000, ""));
    return steps;
  }

  void Frame(std::string_view pcm, std::vector<WsStep>& steps) {
    audioMs_ += kFrameMs;
    if (Rms(pcm) >= voiceRms_) {
      silenceMs_ = 0;
      if (!speaking_) {
        speaking_ = true;
        startMs_ = audioMs_ - kFrameMs;
        voiceMs_ = 0;
        wordCount_ = 1;
        steps.push_back(Result(0));
      }
      voiceMs_ += kFrameMs;
      endMs_ = audioMs_;
      if (voiceMs_ % kWordMs == 0) {
        ++wordCount_;
        steps.push_back(Result(1));
      }
    } else if (speaking_ && (silenceMs_ += kFrameMs) >= address_.silenceMs) {
      steps.push_back(Result(2));
      speaking_ = false;
      ++sentence_;
    }
  }

  Json Status(int code = 0, std::string message = "success") const {
    return Json{{"code", code}, {"message", std::move(message)}, {"voice_id", address_.voiceId}};
  }

  std::string MessageId() { return address_.voiceId + "_" + std::to_string(messages_++); }

  WsStep Result(int sliceType) {
    std::string text;
    for (int i = 0; i < wordCount_ && !words_.empty(); ++i) {
      if (i > 0) text += ' ';
      text += words_[static_cast<std::size_t>(i) % words_.size()];
    }
    Json json = Status();
    json["message_id"] = MessageId();
    json["result"] =
        Json{{"slice_type", sliceType},   {"index", sentence_},     {"start_time", startMs_},
             {"end_time", endMs_},        {"voice_text_str", text}, {"word_size", 0},
             {"word_list", Json::array()}};
    json["final"] = 0;
    return WsStep::Text(json.dump());
  }

  const double voiceRms_;
  const std::optional<int> vanishAfterMs_;
  const std::filesystem::path dumpDir_;
  const std::vector<std::string> words_;
  const Address address_;
  std::string pending_{};  // less than a frame, waiting for the rest
  int audioMs_ = 0;
  int messages_ = 0;
  bool speaking_ = false;
  int sentence_ = 0;
  int startMs_ = 0, endMs_ = 0;
  int voiceMs_ = 0, silenceMs_ = 0;
  int wordCount_ = 0;
};

}  // namespace

std::vector<WsStep> AnswerRecognitionHandshake(const WsHandshake& handshake,
                                               const DevRecognitionOptions& options) {
  Address address;
  auto refusal = CheckAddress(handshake, options, address);
  const std::string name = "recognition " + PlainName(address.voiceId);
  if (refusal) {
    if (options.log) {
      options.log(name + ": refused (" + std::to_string(refusal->code) + "): " + refusal->message);
    }
    Json error{
        {"code", refusal->code}, {"message", refusal->message}, {"voice_id", address.voiceId}};
    return {WsStep::Text(error.dump()), WsStep::Close(1000, "")};
  }
  if (options.log) {
    options.log(name + ": let in, " + address.engine + ", sentences end after " +
                std::to_string(address.silenceMs) + " ms of silence");
  }
  return std::make_shared<Session>(options, std::move(address))->Start();
}

void ServeRecognition(FakeWebSocketServer& server, DevRecognitionOptions options) {
  server.ScriptEach([options = std::move(options)](const WsHandshake& handshake) {
    return AnswerRecognitionHandshake(handshake, options);
  });
}

}  // namespace merolin::testing
