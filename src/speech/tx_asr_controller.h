#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "bridge/json_record.h"
#include "framework/async/cancellation.h"
#include "framework/async/task.h"

namespace merolin::speech {

class TxASRController;

// The recognition parameters of one utterance. `appid` and `secretkey` stay
// out of its JSON: the first goes into the address's path, the second only
// signs it.
struct TxBuilder {
  std::string appid{};
  std::string secretid{};
  std::string secretkey{};
  std::string engine_model_type{};
  std::int32_t voice_format = 0;
  std::optional<std::int32_t> needvad{};
  std::optional<std::int32_t> vad_silence_time{};
  MEROLIN_RECORD(TxBuilder, secretid, engine_model_type, voice_format, needvad, vad_silence_time)

  // Logs "初始化参数" and the JSON, its secret id abbreviated; throws
  // std::invalid_argument when the JSON gives no parameters.
  std::shared_ptr<TxASRController> Build() const;
};

// One utterance through the speech-recognition service: the microphone at
// 16 kHz goes out in 10 ms binary messages on a signed wss:// connection, the
// service's JSON results come back. Owned by a shared pointer; its
// connection and microphone callbacks hold it weakly. Main thread.
class TxASRController : public std::enable_shared_from_this<TxASRController> {
 public:
  using Bytes = std::vector<std::uint8_t>;
  using Audio = std::vector<Bytes>;
  // (text, every segment sent so far)
  using Callback = std::function<void(const std::string&, const Audio&)>;
  // A parameter value: its plain text form, or nullopt for null (left out of
  // the address).
  using Query = std::map<std::string, std::optional<std::string>>;

  // What the service's text messages carry; their other keys are ignored.
  struct Result {
    // 0 a sentence starts, 1 it is still being recognized, 2 it is final.
    std::int32_t slice_type = 0;
    std::string voice_text_str{};
    MEROLIN_RECORD(Result, slice_type, voice_text_str)
  };
  struct WSData {
    std::int32_t code = 0;  // 0 for success
    std::optional<Result> result{};
    MEROLIN_RECORD(WSData, code, result)
  };

  explicit TxASRController(Query val);
  // Stops its capture and closes its connection, if the owner has not.
  ~TxASRController();
  TxASRController(const TxASRController&) = delete;
  TxASRController& operator=(const TxASRController&) = delete;

  // Signs the address and opens the connection; a connection error releases
  // it and reports "".
  void Start();
  // Reports "" when the microphone does not start.
  void StartCapsAudio();
  // Only when this controller is the one capturing: another's capture stays.
  void StopCapsAudio();
  void Release();
  void Stop();

  // The signed connection address, with fresh timestamp, expiry, nonce and
  // voice id.
  std::string ParseURI();
  // "wss://" + `text` + "&signature=" + the percent-encoded Base64 of the
  // HMAC-SHA1 of `text` under `secretKey`.
  static std::string SignedAddress(const std::string& text, const std::string& secretKey);

  // Throws bridge::JsonError for a text that is no JSON object.
  void WebSocket_OnMessage(std::int32_t key, const std::string& text);
  void Instance_OnSampleReady(int segment, std::span<const float> samples);

  // Samples in -1..1 to 16-bit little-endian PCM, halves rounded to even;
  // throws std::overflow_error for a sample outside the 16-bit range.
  static Bytes ConvertAudioClipDataToInt16ByteArray(std::span<const float> data);

  std::string app_id_{};
  std::string secret_id_{};
  std::string secret_key_{};
  const std::string host_;
  Callback onAsrCallBack{};
  Callback onAsrRealTimeCallBack{};
  Query query_{};
  Audio rawAudio{};
  std::int32_t delayTime = 5000;
  std::optional<std::int32_t> webSocketIndex{};
  std::shared_ptr<ravix::CancellationTokenSource> cancelTokenSource{};

 private:
  // Ends the wait for more results `delay` ms after the last one, unless
  // `token` is cancelled first (a newer result came).
  static ravix::Task<void> AwaitSilence(std::weak_ptr<TxASRController> weak, std::int32_t delay,
                                        ravix::CancellationToken token, std::string text);
  void CancelSilenceWait();
  // The end of the utterance: the microphone stops, then the owner hears.
  void Finish(const std::string& text, const Audio& audio);

  // The microphone subscription while capturing, 0 when none.
  int sampleToken_ = 0;
};

}  // namespace merolin::speech
