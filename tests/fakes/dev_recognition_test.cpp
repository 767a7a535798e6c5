/*
 * Exercises the fake recognition service over TLS WebSocket connections to a server on the local
 * machine. Address builds and signs a connection address, Audio() makes PCM, and Run() connects,
 * sends both audio and closing text, then gathers the JSON answers until the connection ends. How
 * it ended is left in ended_, which is shared by all runs of one test and has to be reset between
 * them. The service must be set up on server_, by Serve() or ServeRecognition(), before Run()
 * connects.
 */
#include "fakes/dev_recognition.h"

#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <functional>
#include <mutex>
#include <nlohmann/json.hpp>
#include <numbers>
#include <optional>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include "fakes/tls_material.h"
#include "fakes/websocket_server.h"
#include "platform/net/websocket_client.h"
#include "platform/settings/settings.h"
#include "speech/tx_asr_controller.h"
#include "support/secret_markers.h"

// OpenSSL (not built for ThreadSanitizer) frees its shared algorithm objects
// at exit by an atomic count TSan cannot see; the last connection the I/O
// thread freed then reads as a race with that clean-up.
extern "C" const char* __tsan_default_suppressions() { return "race:CRYPTO_THREAD_lock_free\n"; }

namespace {

namespace markers = merolin::testing::markers;

using merolin::platform::Settings;
using merolin::platform::WebSocketClient;
using merolin::platform::WebSocketEvent;
using merolin::testing::DevRecognitionOptions;
using merolin::testing::FakeWebSocketServer;
using Kind = WebSocketEvent::Kind;
using namespace std::chrono_literals;

// Serve() gives this to the service as its clock and Address takes its default times from it, so
// the time window cases do not depend on when the tests run.
constexpr std::int64_t kNow = 1'800'000'000;
constexpr const char* kVoiceId = "0b7c4c1e-3f4e-4d7a-9a55-6f1f0e8d2c11";

// The Base64 of the HMAC-SHA1 of `text`, with the three Base64 characters an
// address cannot hold escaped.
std::string Signature(const std::string& key, const std::string& text) {
  // SHA-1 gives 20 bytes, which EVP_EncodeBlock turns into 28 characters and a terminating NUL, so
  // both buffers have room to spare.
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int size = 0;
  HMAC(EVP_sha1(), key.data(), static_cast<int>(key.size()),
       reinterpret_cast<const unsigned char*>(text.data()), text.size(), digest, &size);
  unsigned char base64[64];
  const int length = EVP_EncodeBlock(base64, digest, static_cast<int>(size));
  std::string escaped;
  for (int i = 0; i < length; ++i) {
    const char c = static_cast<char>(base64[i]);
    // A raw "+", "/" or "=" could be read as something else in a query, so the signature is
    // escaped after encoding. The text that was signed stays as it was.
    escaped += c == '+' ? "%2B" : c == '/' ? "%2F" : c == '=' ? "%3D" : std::string(1, c);
  }
  return escaped;
}

// A connection address as a client would sign it; each test changes one part.
struct Address {
  std::string appid = "merolin-dev";
  std::string secretid = markers::kAsrSecretId;
  std::string key = markers::kAsrSecretKey;
  std::string engine = "16k_en";
  std::int64_t timestamp = kNow;
  // Ten days after the timestamp, well inside the future, so only the case that changes it meets
  // an expired address.
  std::int64_t expired = kNow + 864000;
  std::optional<int> silenceMs{};
  // Applied to the query after it was signed.
  std::function<void(std::string&)> tamper{};

  std::string Url(std::uint16_t port) const {
    const std::string host = "127.0.0.1:" + std::to_string(port);
    const std::string path = "/asr/v2/" + appid;
    std::string query = "engine_model_type=" + engine + "&expired=" + std::to_string(expired) +
                        "&needvad=1&nonce=123456789&secretid=" + secretid +
                        "&timestamp=" + std::to_string(timestamp);
    // Added here, between timestamp and voice_format, to keep the alphabetical order. When unset
    // the parameter is left out altogether and the service's default applies.
    if (silenceMs) query += "&vad_silence_time=" + std::to_string(*silenceMs);
    query += "&voice_format=1&voice_id=" + std::string(kVoiceId);
    const std::string signature = Signature(key, host + path + "?" + query);
    // Runs after the signature is computed, so the address carries a signature of the old query.
    // Changes to the other fields are made before Url() and are therefore signed.
    if (tamper) tamper(query);
    return "wss://" + host + path + "?" + query + "&signature=" + signature;
  }
};

// 10 ms messages of 16-bit PCM at 16 kHz: a loud 440 Hz tone, or silence.
std::string Audio(int ms, bool voice) {
  // 16 samples of two bytes for each millisecond: 10 ms is 320 bytes. The tone peaks at about
  // 9830, an RMS near 6950, far above the default voiceRms of 500; silence is all zeros.
  std::string pcm;
  for (int i = 0; i < ms * 16; ++i) {
    const double sample =
        voice ? 0.3 * 32767 * std::sin(2 * std::numbers::pi * 440 * i / 16000.0) : 0;
    // Goes through a signed 16-bit value to an unsigned one, so negative samples keep their two's
    // complement bits and the shift below yields the high byte. The low byte is sent first.
    const auto bits = static_cast<std::uint16_t>(static_cast<std::int16_t>(std::lround(sample)));
    pcm += {static_cast<char>(bits & 0xFF), static_cast<char>(bits >> 8)};
  }
  return pcm;
}

class DevRecognitionTest : public ::testing::Test {
 protected:
  DevRecognitionTest() {
    Settings::Install(Settings{.caBundle = merolin::testing::TestCaCertificate().string()});
  }

  // Replaces any clock or log the caller put in the options; the other options pass through
  // unchanged.
  void Serve(DevRecognitionOptions options = {}) {
    options.nowSeconds = [] { return kNow; };
    options.log = [this](const std::string& line) {
      // Log lines can arrive while the test's own thread is running, so writing here and reading
      // in Log() share one mutex.
      std::lock_guard lock(logMutex_);
      log_.push_back(line);
    };
    merolin::testing::ServeRecognition(server_, std::move(options));
  }

  // Opens `address`, sends `audio` in 10 ms messages and then `then` as a
  // text, if any; the texts the service answers until the connection ends,
  // and how it ended.
  std::vector<nlohmann::json> Run(const Address& address, const std::string& audio = {},
                                  const std::string& then = {}) {
    // The port is known only once server_ exists, so the address is signed here and not when the
    // test describes it.
    return Run(address.Url(server_.Port()), audio, then);
  }
  std::vector<nlohmann::json> Run(const std::string& url, const std::string& audio,
                                  const std::string& then) {
    // Sends are issued straight after Connect(), without waiting for the service's first answer.
    // Texts that arrive meanwhile are picked up by the loop below.
    WebSocketClient ws(url);
    ws.Connect();
    // 320 bytes are 10 ms of audio. substr shortens the last piece if the audio is no multiple of
    // that, and empty audio sends nothing.
    for (std::size_t at = 0; at < audio.size(); at += 320) ws.Send(audio.substr(at, 320), true);
    if (!then.empty()) ws.Send(then, false);
    std::vector<nlohmann::json> texts;
    // Polls every millisecond for up to 10 s. If ended_ still holds a value from an earlier run
    // the loop is never entered and no texts come back. On a timeout ended_ stays empty, which
    // fails the checks on how the connection ended.
    for (auto deadline = std::chrono::steady_clock::now() + 10s;
         std::chrono::steady_clock::now() < deadline && !ended_; std::this_thread::sleep_for(1ms)) {
      for (auto& event : ws.TakeEvents()) {
        if (event.kind == Kind::Message) texts.push_back(nlohmann::json::parse(event.data));
        if (event.kind == Kind::Close || event.kind == Kind::Error) ended_ = event.kind;
      }
    }
    return texts;
  }

  // Returns a copy, so the caller can go through the lines without holding the lock.
  std::vector<std::string> Log() {
    std::lock_guard lock(logMutex_);
    return log_;
  }

  FakeWebSocketServer server_{FakeWebSocketServer::Tls::Trusted};
  std::optional<Kind> ended_;

 private:
  std::mutex logMutex_;
  std::vector<std::string> log_;
};

// Counts the spaces and adds one, so "hello this" gives 2. This relies on single spaces between
// words, as in the default sentence.
int WordCount(const nlohmann::json& result) {
  const std::string text = result["result"]["voice_text_str"];
  return text.empty() ? 0 : static_cast<int>(std::count(text.begin(), text.end(), ' ')) + 1;
}

// Plays the same audio with two silence settings and compares the order of slices and the times of
// the final results. The closing 1.5 s of silence outlasts both settings, so the last sentence is
// final before the end text is sent.
TEST_F(DevRecognitionTest, VoiceGivesSentencesThatTheAddressesSilenceEnds) {
  struct Case {
    const char* name;
    std::optional<int> silenceMs;
    std::vector<int> slices;
    // (index, start, end) of each final result, in ms of audio
    std::vector<std::tuple<int, int, int>> finals;
  };
  // 1 s of voice, a 0.6 s pause, 0.4 s of voice, 1.5 s of silence.
  const std::string audio =
      Audio(1000, true) + Audio(600, false) + Audio(400, true) + Audio(1500, false);
  // The first second of voice gives slice 0 and then a 1 at 200, 400, 600, 800 and 1000 ms. With
  // 1000 ms of silence needed, the 600 ms pause does not end the sentence, and 400 ms more voice
  // adds two 1s before the single 2. With 500 ms the pause ends it, and a second sentence starts
  // at 1600. An end time is where the voice stopped, not where the silence was long enough.
  const Case cases[] = {
      {"the default second of silence bridges the pause",
       std::nullopt,
       {0, 1, 1, 1, 1, 1, 1, 1, 2},
       {{0, 0, 2000}}},
      {"half a second ends a sentence in it",
       500,
       {0, 1, 1, 1, 1, 1, 2, 0, 1, 1, 2},
       {{0, 0, 1000}, {1, 1600, 2000}}},
  };
  Serve();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ended_.reset();
    Address address;
    address.silenceMs = c.silenceMs;
    auto texts = Run(address, audio, R"({"type":"end"})");
    ASSERT_EQ(ended_, Kind::Close);
    // The first text is the acceptance and the last is the end marker, so the checks on front and
    // back need two of them.
    ASSERT_GE(texts.size(), 2u);
    EXPECT_EQ(texts.front(),
              (nlohmann::json{{"code", 0}, {"message", "success"}, {"voice_id", kVoiceId}}));
    EXPECT_EQ(texts.back()["final"], 1);
    EXPECT_FALSE(texts.back().contains("result"));

    std::vector<int> slices;
    std::vector<std::tuple<int, int, int>> finals;
    // Leaves out the acceptance and the end marker, which carry no result.
    for (std::size_t i = 1; i + 1 < texts.size(); ++i) {
      const auto& result = texts[i]["result"];
      ASSERT_EQ(texts[i]["code"], 0);
      const int slice = result["slice_type"];
      slices.push_back(slice);
      if (slice == 0) {
        EXPECT_EQ(WordCount(texts[i]), 1);
      } else {
        // Every 200 ms of voice is one word more; the final sentence keeps
        // what was heard last.
        EXPECT_EQ(WordCount(texts[i]), WordCount(texts[i - 1]) + (slice == 1));
      }
      if (slice == 2)
        finals.emplace_back(result["index"], result["start_time"], result["end_time"]);
    }
    EXPECT_EQ(slices, c.slices);
    EXPECT_EQ(finals, c.finals);
  }
  const auto log = Log();
  // One line for each of the two connections. The first case sends no vad_silence_time, so its
  // line shows the default of 1000 ms.
  ASSERT_EQ(log.size(), 2u);
  EXPECT_EQ(log[0], std::string("recognition ") + kVoiceId +
                        ": let in, 16k_en, sentences end after 1000 ms of silence");
  EXPECT_EQ(log[1].find(markers::kAsrSecretKey), std::string::npos);
}

TEST_F(DevRecognitionTest, TheEndOfAudioMakesTheOpenSentenceFinal) {
  Serve();
  auto texts = Run(Address{}, Audio(300, true), R"({"type":"end"})");
  ASSERT_EQ(ended_, Kind::Close);
  // The five texts are the acceptance, slice 0 with "hello", slice 1 at 200 ms with "hello this",
  // the final slice 2, and the end marker. The last 100 ms of voice are too short for a third
  // word.
  ASSERT_EQ(texts.size(), 5u);
  EXPECT_EQ(texts[3]["result"]["slice_type"], 2);
  EXPECT_EQ(texts[3]["result"]["voice_text_str"], "hello this");
  EXPECT_EQ(texts[4]["final"], 1);
}

TEST_F(DevRecognitionTest, AnyOtherTextIsAnErrorAndTheClose) {
  Serve();
  // A type that is not a string, a type with an unknown value, and text that is not JSON. The 100
  // ms of silence before them give no result, so only the acceptance precedes the error.
  for (const char* text : {R"({"type":5})", R"({"type":"start"})", "end"}) {
    SCOPED_TRACE(text);
    ended_.reset();
    auto texts = Run(Address{}, Audio(100, false), text);
    EXPECT_EQ(ended_, Kind::Close);
    ASSERT_EQ(texts.size(), 2u);
    EXPECT_EQ(texts[1]["code"], 4010);
  }
}

TEST_F(DevRecognitionTest, AnAddressItDoesNotServeGetsOneErrorAndTheClose) {
  struct Case {
    const char* name;
    std::function<void(Address&)> change;
    int code;
  };
  // Apart from the wrong key and the change after signing, the addresses carry a correct signature
  // of their own contents, so the refusal comes from the changed value itself. The codes are 4001
  // for parameters, 4002 for identity, signature or time, and 4003 for the appid.
  const Case cases[] = {
      {"signed with another key", [](Address& a) { a.key = "guessed"; }, 4002},
      {"changed after signing",
       [](Address& a) {
         // The replacement has the same length and differs from the signed query only in the
         // engine name.
         a.tamper = [](std::string& q) { q.replace(q.find("16k_en"), 6, "16k_zh"); };
       },
       4002},
      {"another secret id", [](Address& a) { a.secretid = "someone-else"; }, 4002},
      {"expired", [](Address& a) { a.expired = kNow - 1; }, 4002},
      {"signed an hour ago", [](Address& a) { a.timestamp = kNow - 3600; }, 4002},
      {"another appid", [](Address& a) { a.appid = "another-app"; }, 4003},
      {"an 8 kHz engine", [](Address& a) { a.engine = "8k_zh"; }, 4001},
      {"a silence it cannot wait", [](Address& a) { a.silenceMs = 100; }, 4001},
  };
  Serve();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ended_.reset();
    Address address;
    c.change(address);
    auto texts = Run(address, Audio(100, true));
    EXPECT_EQ(ended_, Kind::Close);
    // Voice was sent as well, so a single text also shows that a refused connection gets no
    // recognition results.
    ASSERT_EQ(texts.size(), 1u);
    EXPECT_EQ(texts[0]["code"], c.code);
    EXPECT_EQ(texts[0]["voice_id"], kVoiceId);
    EXPECT_FALSE(texts[0]["message"].get<std::string>().empty());
  }
  for (const auto& line : Log()) {
    EXPECT_NE(line.find(": refused (40"), std::string::npos) << line;
    EXPECT_EQ(line.find("signature="), std::string::npos) << line;
  }
}

// The product's own client, with the demo account, signs an address the
// service lets in.
TEST_F(DevRecognitionTest, TheRecognitionClientsAddressIsLetIn) {
  // Replaces the settings from the fixture's constructor, so the CA bundle is given again. The
  // host must be in place before ParseURI() builds the address.
  Settings::Install(Settings{.caBundle = merolin::testing::TestCaCertificate().string(),
                             .recognitionHost = "127.0.0.1:" + std::to_string(server_.Port())});
  // The clock is left unset and ServeRecognition() is called directly, because Serve() would pin
  // the service to kNow while the client signs for the present time.
  DevRecognitionOptions options;
  merolin::speech::TxBuilder builder{.appid = options.appid,
                                     .secretid = options.secretId,
                                     .secretkey = options.secretKey,
                                     .engine_model_type = "16k_en",
                                     .voice_format = 1,
                                     .needvad = 1,
                                     .vad_silence_time = 1000};
  // Built before options is moved into ServeRecognition() below, as the builder takes the account
  // from it.
  const std::string url = builder.Build()->ParseURI();
  merolin::testing::ServeRecognition(server_, std::move(options));
  auto texts = Run(url, {}, R"({"type":"end"})");
  // With no audio sent, only the acceptance and the end marker come back.
  ASSERT_EQ(texts.size(), 2u);
  EXPECT_EQ(texts[0]["code"], 0);
}

TEST_F(DevRecognitionTest, ItCanVanishMidUtterance) {
  Serve({.vanishAfterMs = 500});
  auto texts = Run(Address{}, Audio(1000, true));
  // A TCP reset reaches the client as an error, where an orderly closing handshake would give
  // Kind::Close.
  EXPECT_EQ(ended_, Kind::Error);
  // Nothing more was read after half a second of audio.
  EXPECT_EQ(server_.Received().size(), 50u);
  // 50 messages of 10 ms make the 500 ms after which the service cuts the connection, though the
  // client sent 100.
  ASSERT_FALSE(texts.empty());
  EXPECT_EQ(texts[0]["code"], 0);
}

}  // namespace
