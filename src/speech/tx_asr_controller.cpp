#include "speech/tx_asr_controller.h"

#include <chrono>
#include <cmath>
#include <limits>
#include <nlohmann/json.hpp>
#include <random>
#include <stdexcept>
#include <utility>

#include "framework/async/delay.h"
#include "net/websocket_for_json_impl.h"
#include "platform/audio/microphone.h"
#include "platform/crypto/crypto.h"
#include "platform/log/app_log.h"
#include "platform/settings/settings.h"

namespace merolin::speech {
namespace {

using platform::AppLog;

constexpr int kFrequency = 16000;
constexpr int kSegmentMS = 10;
constexpr std::int32_t kMaxNonce = 999'999'999;

// The plain text of a parameter's JSON value; null stays out of the address.
std::optional<std::string> QueryValue(const nlohmann::json& value) {
  if (value.is_null()) return std::nullopt;
  if (value.is_string()) return value.get<std::string>();
  return value.dump();
}

std::string UnixSeconds(std::chrono::system_clock::time_point time) {
  return std::to_string(std::chrono::floor<std::chrono::seconds>(time.time_since_epoch()).count());
}

}  // namespace

std::shared_ptr<TxASRController> TxBuilder::Build() const {
  const std::string json = bridge::WriteJson(*this);
  // The secret id names the account the key signs for: a log shows only its
  // start, as it does of every credential.
  TxBuilder logged = *this;
  logged.secretid = AppLog::Abbreviated(secretid);
  AppLog::Debug("初始化参数" + bridge::WriteJson(logged));
  const auto parsed = nlohmann::json::parse(json, nullptr, false);
  if (!parsed.is_object() || parsed.empty()) {
    throw std::invalid_argument("the recognition parameters are empty");
  }
  TxASRController::Query query;
  for (const auto& [key, value] : parsed.items()) query[key] = QueryValue(value);
  // Filled in afresh each time the address is signed.
  query["timestamp"] = "0";
  query["expired"] = "0";
  query["nonce"] = "0";
  query["voice_id"] = "";
  auto controller = std::make_shared<TxASRController>(std::move(query));
  controller->app_id_ = appid;
  controller->secret_id_ = secretid;
  controller->secret_key_ = secretkey;
  return controller;
}

TxASRController::TxASRController(Query val)
    : host_(platform::Settings::Current().recognitionHost), query_(std::move(val)) {}

TxASRController::~TxASRController() {
  CancelSilenceWait();
  StopCapsAudio();
  Release();
}

std::string TxASRController::ParseURI() {
  const auto now = std::chrono::system_clock::now();
  query_["timestamp"] = UnixSeconds(now);
  query_["expired"] = UnixSeconds(now + std::chrono::days(10));
  std::random_device seed;
  std::mt19937 generator(seed());
  query_["nonce"] =
      std::to_string(std::uniform_int_distribution<std::int32_t>(0, kMaxNonce)(generator));
  query_["voice_id"] = platform::crypto::RandomUuid();

  std::string text = host_ + "/asr/v2/" + app_id_ + "?";
  for (const auto& [key, value] : query_) {
    if (value) text += key + "=" + *value + "&";
  }
  text.pop_back();
  return SignedAddress(text, secret_key_);
}

std::string TxASRController::SignedAddress(const std::string& text, const std::string& secretKey) {
  namespace crypto = platform::crypto;
  return "wss://" + text + "&signature=" +
         crypto::PercentEncode(crypto::Base64Encode(crypto::HmacSha1(secretKey, text)));
}

void TxASRController::Start() {
  auto& sockets = ravix::WebsocketForJsonImpl::instance();
  const int key = sockets.CreateWs(ParseURI());
  sockets.Connect(key);
  const std::weak_ptr<TxASRController> weak = weak_from_this();
  sockets.OnConnected([](int) { AppLog::Debug("ASR连接成功"); }, key);
  sockets.OnError(
      [weak](const std::string&, int) {
        AppLog::Debug("ASR连接失败");
        if (auto self = weak.lock()) {
          self->Release();
          self->Finish("", {});
        }
      },
      key);
  sockets.OnClosed([](int) { AppLog::Debug("ASR连接关闭"); }, key);
  sockets.OnMessage(
      [weak](int id, const std::string& text) {
        if (auto self = weak.lock()) self->WebSocket_OnMessage(id, text);
      },
      key);
  webSocketIndex = key;
}

void TxASRController::StartCapsAudio() {
  if (sampleToken_ != 0) return;
  auto& microphone = platform::Microphone::Instance();
  if (!microphone.StartRecording(kFrequency, kSegmentMS)) {
    Finish("", {});
    return;
  }
  sampleToken_ = microphone.AddSampleReady(
      [weak = weak_from_this()](int segment, std::span<const float> samples) {
        if (auto self = weak.lock()) self->Instance_OnSampleReady(segment, samples);
      });
}

void TxASRController::StopCapsAudio() {
  if (sampleToken_ == 0) return;
  auto& microphone = platform::Microphone::Instance();
  microphone.StopRecording();
  microphone.RemoveSampleReady(sampleToken_);
  sampleToken_ = 0;
}

void TxASRController::Release() {
  if (!webSocketIndex) return;
  const int key = *webSocketIndex;
  webSocketIndex.reset();
  ravix::WebsocketForJsonImpl::instance().Close(key);
}

void TxASRController::Stop() { Release(); }

void TxASRController::Instance_OnSampleReady(int, std::span<const float> samples) {
  rawAudio.push_back(ConvertAudioClipDataToInt16ByteArray(samples));
  // Queued by the connection until it is open.
  if (webSocketIndex)
    ravix::WebsocketForJsonImpl::instance().Send(rawAudio.back(), *webSocketIndex);
}

void TxASRController::WebSocket_OnMessage(std::int32_t, const std::string& text) {
  AppLog::Debug(text);
  const auto data = bridge::ParseRecord<WSData>(text);
  if (data.code != 0) {
    // The connection stays: the owner releases it.
    Finish("", {});
    return;
  }
  if (!data.result) return;
  CancelSilenceWait();
  const Result& result = *data.result;
  if (result.slice_type == 1) {
    if (auto callback = onAsrRealTimeCallBack) callback(result.voice_text_str, rawAudio);
  }
  if (result.slice_type == 2) {
    Finish(result.voice_text_str, rawAudio);
    return;
  }
  cancelTokenSource = std::make_shared<ravix::CancellationTokenSource>();
  AwaitSilence(weak_from_this(), delayTime, cancelTokenSource->Token(), result.voice_text_str)
      .Detach("the end of an utterance");
}

ravix::Task<void> TxASRController::AwaitSilence(std::weak_ptr<TxASRController> weak,
                                                std::int32_t delay, ravix::CancellationToken token,
                                                std::string text) {
  try {
    auto wait = ravix::Delay(delay, token);
    co_await wait;
  } catch (const ravix::OperationCanceledException&) {
    co_return;
  }
  auto self = weak.lock();
  if (!self) co_return;
  self->cancelTokenSource.reset();
  self->Finish(text, self->rawAudio);
}

void TxASRController::CancelSilenceWait() {
  // Moved out first: the cancelled wait resumes inline.
  if (const auto source = std::move(cancelTokenSource)) source->Cancel();
}

void TxASRController::Finish(const std::string& text, const Audio& audio) {
  // An error ends the utterance too: the wait of an earlier result must not
  // report its text after it.
  CancelSilenceWait();
  // Before the owner hears, so the owner may start the next capture from
  // its callback.
  StopCapsAudio();
  // A copy: the owner may clear its callback from inside it.
  if (auto callback = onAsrCallBack) callback(text, audio);
}

TxASRController::Bytes TxASRController::ConvertAudioClipDataToInt16ByteArray(
    std::span<const float> data) {
  Bytes bytes;
  bytes.reserve(data.size() * 2);
  for (float sample : data) {
    // nearbyint rounds halves to even in the default rounding mode.
    const double scaled = std::nearbyint(static_cast<double>(sample) * 32767.0);
    if (!(scaled >= std::numeric_limits<std::int16_t>::min() &&
          scaled <= std::numeric_limits<std::int16_t>::max())) {
      throw std::overflow_error("a sample of " + std::to_string(sample) +
                                " is outside the 16-bit range");
    }
    const auto value = static_cast<std::uint16_t>(static_cast<std::int16_t>(scaled));
    bytes.push_back(static_cast<std::uint8_t>(value & 0xFF));
    bytes.push_back(static_cast<std::uint8_t>(value >> 8));
  }
  return bytes;
}

}  // namespace merolin::speech
