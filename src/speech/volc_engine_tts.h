#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "bridge/json_record.h"
#include "framework/async/cancellation.h"
#include "framework/async/task.h"
#include "platform/runtime/weak_ref.h"

namespace merolin::platform {
class AudioClip;
class AudioSource;
class SceneObject;
}  // namespace merolin::platform

namespace merolin::speech {

// One utterance through the speech-synthesis service: the text goes out in
// one request frame, the speech comes back as 16-bit PCM chunks that play
// from a streamed clip while the rest still arrives. One instance per
// utterance, owned by a shared pointer (its callbacks keep it alive until it
// is released). Main thread, but for the clip's reader.
class VolcEngineTTS : public std::enable_shared_from_this<VolcEngineTTS> {
 public:
  static constexpr std::int32_t sampleRate = 24000;
  static constexpr std::int32_t channels = 1;
  static constexpr std::int32_t bitsPerSample = 16;
  static constexpr std::array<std::uint8_t, 4> header{0x11, 0x10, 0x10, 0x00};

  using Bytes = std::vector<std::uint8_t>;
  using Chunks = std::vector<Bytes>;
  using CompleteAudio = std::function<void(const Chunks&, ravix::CancellationToken)>;

  struct TTSJson {
    struct App {
      std::string appid;
      std::string token = "access_token";
      std::string cluster = "volcano_tts";
      MEROLIN_RECORD(App, appid, token, cluster)
    };
    struct User {
      std::string uid;
      MEROLIN_RECORD(User, uid)
    };
    struct Audio {
      std::string voice_type;
      std::string encoding = "pcm";
      std::int32_t compression_rate = 1;
      std::int32_t rate = sampleRate;
      std::int32_t bits = bitsPerSample;
      std::int32_t channel = channels;
      double speed_ratio = 1;
      double volume_ratio = 1.0;
      double pitch_ratio = 1;
      MEROLIN_RECORD(Audio, voice_type, encoding, compression_rate, rate, bits, channel,
                     speed_ratio, volume_ratio, pitch_ratio)
    };
    struct Request {
      std::string reqid;
      std::string text;
      std::string text_type = "plain";
      std::string operation = "submit";
      MEROLIN_RECORD(Request, reqid, text, text_type, operation)
    };
    App app;
    User user;
    Audio audio;
    Request request;
    MEROLIN_RECORD(TTSJson, app, user, audio, request)
  };

  // Completes with the chunks once the speech has played to its audible end;
  // fails with the reason of a cancel, a connection error or an error frame.
  ravix::Task<Chunks> Speak(std::string text, platform::AudioSource* source, std::string voiceType,
                            float speedRatio, float pitchRatio, ravix::CancellationToken token,
                            CompleteAudio completeAudio);
  void Reset();
  void CancelByReson(const std::string& o, std::optional<std::int32_t> key);
  void Release(std::optional<std::int32_t> key);
  void OnMessage(std::int32_t key, const Bytes& bytes);
  // True when the stream is over: the last chunk, an error, a front-end
  // message, an unknown type, or a frame shorter than it says it is.
  bool ParseResponse(const Bytes& rawData);

  static float ComputeWavDuration(const Chunks& rawAudioContent, std::int32_t sampleRate,
                                  std::int32_t channels, std::int32_t bitsPerSample);
  static std::vector<float> Convert16BitByteArrayToAudioClipData(
      std::span<const std::uint8_t> source);
  static std::uint8_t GetHeight4(std::uint8_t data) { return data >> 4; }
  static std::uint8_t GetLow4(std::uint8_t data) { return data & 0x0F; }
  static std::uint8_t CombineNibbles(std::uint8_t highNibble, std::uint8_t lowNibble) {
    return static_cast<std::uint8_t>(highNibble * 16 + lowNibble);
  }
  // The request frame: the header, the payload's length (big-endian), the
  // payload.
  static Bytes RequestFrame(std::string_view payload);
  // At most 950 UTF-16 code units of `text`, never half a character.
  static std::string CutText(const std::string& text);

  void PlayAudio();
  // The clip's reader and position callbacks, on the audio thread.
  void onPcmReadercallback(std::span<float> data);
  void onPcmSetPositioncallback(int position);
  float GetPositionAudio(std::int32_t position, bool& isReadResult, bool& finish);

  // Copied in by the speech front; `Authorization` is never logged.
  std::string appid;
  std::string Authorization;

  // What the session has received, for the caller and for tests.
  const Chunks& RawAudioContent() const { return rawAudioContent; }
  float Duration() const { return duration; }
  bool HasClip() const { return clip != nullptr; }
  platform::SceneObject* CreatedAudioSource() const { return audioSource.Get(); }

 private:
  // What the main thread and the clip's reader share. Held by both, so the
  // reader never outlives what it reads, and holding nothing of the engine,
  // so its end may come on the audio thread.
  struct Stream {
    std::mutex mutex;  // the reader holds it for one pass over its buffer
    std::vector<std::vector<float>> audioCache;
    bool messageComplete = false;
    bool playComplete = false;
    std::int32_t currentPosition = 0;  // audio thread
    // Where the last read was found, so reading on walks from there instead of
    // from the first chunk for every sample.
    std::size_t cursorChunk = 0;
    std::int64_t cursorStart = 0;
    std::weak_ptr<VolcEngineTTS> owner;

    void Read(std::span<float> data);
    float PositionAudio(std::int32_t position, bool& isReadResult, bool& finish);
  };

  void PlaybackFinished();
  ravix::Task<void> AwaitAudibleEnd();

  std::optional<ravix::TaskCompletionSource<Chunks>> completionSource;
  std::optional<std::int32_t> currentSocketKey;
  Chunks rawAudioContent;
  std::shared_ptr<Stream> stream = std::make_shared<Stream>();
  platform::WeakRef<platform::AudioSource> source;
  std::shared_ptr<platform::AudioClip> clip;
  CompleteAudio completeAudio;
  ravix::CancellationToken token;
  std::optional<ravix::CancellationTokenRegistration> cancelRegistration;
  float duration = 0;
  platform::WeakRef<platform::SceneObject> audioSource;
};

}  // namespace merolin::speech
