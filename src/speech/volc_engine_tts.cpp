/*
 * Sends a text to the speech-synthesis socket and plays the PCM that comes back while later chunks
 * are still arriving. Speak opens the session and waits on completionSource; OnMessage passes each
 * frame to ParseResponse, which caches samples in the shared Stream and starts the clip. The
 * clip's reader pulls from that Stream on the audio thread, under its mutex, and posts the end of
 * playback back to the main thread. AwaitAudibleEnd then completes the wait, while errors, early
 * closes and cancels fail it through CancelByReson.
 */
#include "speech/volc_engine_tts.h"

#include <stdexcept>
#include <utility>

#include "framework/async/delay.h"
#include "framework/loom.h"
#include "net/websocket_for_json_impl.h"
#include "platform/audio/audio_clip.h"
#include "platform/audio/audio_source.h"
#include "platform/crypto/crypto.h"
#include "platform/log/app_log.h"
#include "platform/runtime/runtime.h"
#include "platform/settings/settings.h"
#include "speech/endian_utils.h"

namespace merolin::speech {
namespace {

using platform::AppLog;

constexpr const char* kServicePath = "/api/v1/tts/ws_binary";
constexpr std::size_t kMaxTextUnits = 950;
// The clip's length has to be given before the speech's length is known, so it is generous:
// 48,000,000 frames at 24,000 Hz are 2,000 seconds.
constexpr int kStreamedFrames = 48'000'000;
constexpr int kAudibleEndPollMs = 50;
constexpr const char* kCompressed = "还未处理压缩包.";

// How many UTF-16 code units the UTF-8 sequence starting with `lead` takes.
std::size_t Utf16Units(unsigned char lead) { return lead >= 0xF0 ? 2 : 1; }

// A stray continuation byte counts as one, so the walk in CutText moves forward on malformed text
// too.
std::size_t Utf8Length(unsigned char lead) {
  if (lead >= 0xF0) return 4;
  if (lead >= 0xE0) return 3;
  if (lead >= 0xC0) return 2;
  return 1;
}

std::string TextOf(std::span<const std::uint8_t> bytes) {
  return {reinterpret_cast<const char*>(bytes.data()), bytes.size()};
}

}  // namespace

// Counts in UTF-16 units but cuts at a UTF-8 byte offset. With 949 units taken, a four-byte
// character would make 951, so the text ends before it; a three-byte one makes 950 and still fits.
std::string VolcEngineTTS::CutText(const std::string& text) {
  std::size_t units = 0, at = 0;
  while (at < text.size()) {
    auto lead = static_cast<unsigned char>(text[at]);
    // A character that would cross the limit goes whole: never half of a
    // surrogate pair.
    if (units + Utf16Units(lead) > kMaxTextUnits) return text.substr(0, at);
    units += Utf16Units(lead);
    at += Utf8Length(lead);
  }
  return text;
}

// A payload of 300 bytes (0x12C) gives the four header bytes, then 00 00 01 2C, then the payload:
// 308 bytes in all.
VolcEngineTTS::Bytes VolcEngineTTS::RequestFrame(std::string_view payload) {
  Bytes frame(header.begin(), header.end());
  auto length = static_cast<std::uint32_t>(payload.size());
  for (int shift : {24, 16, 8, 0}) frame.push_back(static_cast<std::uint8_t>(length >> shift));
  frame.insert(frame.end(), payload.begin(), payload.end());
  return frame;
}

// Seconds of sound: total bytes over bytes per second. At 24,000 Hz, mono, 16 bits, a second takes
// 48,000 bytes, so 72,000 bytes last 1.5 seconds.
float VolcEngineTTS::ComputeWavDuration(const Chunks& rawAudioContent, std::int32_t sampleRate,
                                        std::int32_t channels, std::int32_t bitsPerSample) {
  double bytes = 0;
  for (const auto& chunk : rawAudioContent) bytes += static_cast<double>(chunk.size());
  return static_cast<float>(bytes / (static_cast<double>(sampleRate) * channels *
                                     (static_cast<double>(bitsPerSample) / 8)));
}

// Reads little-endian pairs; an odd last byte is dropped. FF 7F is 32767 and becomes 1.0, while 00
// 80 is -32768 and lands slightly below -1.
std::vector<float> VolcEngineTTS::Convert16BitByteArrayToAudioClipData(
    std::span<const std::uint8_t> source) {
  std::vector<float> samples(source.size() / 2);
  for (std::size_t i = 0; i < samples.size(); ++i) {
    auto value = static_cast<std::int16_t>(source[2 * i] | source[2 * i + 1] << 8);
    samples[i] = static_cast<float>(value) / 32767.0f;
  }
  return samples;
}

ravix::Task<VolcEngineTTS::Chunks> VolcEngineTTS::Speak(
    std::string text, platform::AudioSource* source, std::string voiceType, float speedRatio,
    float pitchRatio, ravix::CancellationToken token, CompleteAudio completeAudio) {
  MEROLIN_ASSERT_MAIN_THREAD();
  auto self = shared_from_this();
  // Has to come before the fields are set, since it clears `source`.
  Reset();
  this->source = platform::WeakRef<platform::AudioSource>(source);
  this->token = token;
  this->completeAudio = std::move(completeAudio);
  completionSource.emplace();
  // The task is taken now because whoever ends the session moves the completion source out and
  // empties the optional.
  auto finished = completionSource->GetTask();

  const auto& settings = platform::Settings::Current();
  auto& sockets = ravix::WebsocketForJsonImpl::instance();
  const std::int32_t key = sockets.CreateWs("wss://" + settings.synthesisHost + kServicePath);
  currentSocketKey = key;
  sockets.SetRequestHeader("Authorization", "Bearer;" + Authorization, key);
  sockets.Connect(key);
  sockets.OnConnected([](std::int32_t) { AppLog::Debug("Tts连接成功"); }, key);
  sockets.OnError(
      [self](const std::string& error, std::int32_t id) {
        AppLog::Debug("TTS连接失败");
        self->CancelByReson("连接TTS失败." + error, id);
      },
      key);
  sockets.OnClosed(
      [self](std::int32_t id) {
        AppLog::Debug("连接关闭");
        // Without the last chunk nothing more can come: end the wait rather
        // than leave the caller waiting for a cancel.
        bool complete;
        {
          std::lock_guard lock(self->stream->mutex);
          complete = self->stream->messageComplete;
        }
        // A close after the last chunk is no failure: the cached samples play on and
        // AwaitAudibleEnd ends the session.
        if (!complete) self->CancelByReson("连接TTS失败.the service closed the connection", id);
      },
      key);
  sockets.OnMessage([self](std::int32_t id, const Bytes& bytes) { self->OnMessage(id, bytes); },
                    key);
  // Held weakly, so a long-lived token does not keep a finished session alive; the socket
  // callbacks above hold it strongly.
  cancelRegistration = token.Register([weak = weak_from_this(), key] {
    // The token may be cancelled from any thread; the session is the main thread's.
    ravix::Loom::Post([weak, key] {
      if (auto session = weak.lock()) session->CancelByReson("用户取消 异步状态返回.", key);
    });
  });

  TTSJson request;
  request.app.appid = appid;
  request.user.uid = settings.synthesisUid;
  request.audio.voice_type = std::move(voiceType);
  request.audio.speed_ratio = static_cast<double>(speedRatio);
  request.audio.pitch_ratio = static_cast<double>(pitchRatio);
  request.request.reqid = platform::crypto::RandomUuid();
  request.request.text = CutText(text);
  sockets.Send(RequestFrame(bridge::WriteJson(request)), key);

  auto chunks = co_await finished;
  co_return chunks;
}

void VolcEngineTTS::Reset() {
  {
    std::lock_guard lock(stream->mutex);
    // With this flag down, a reader still on the old stream gets silence at its end and posts no
    // end of playback into the new session.
    stream->messageComplete = false;
    stream->playComplete = false;
  }
  if (clip) clip->Destroy();
  source = {};
  clip.reset();
  // A new stream for the new session: a reader still pulling the old clip
  // keeps the old one.
  stream = std::make_shared<Stream>();
  rawAudioContent.clear();
}

// The first outcome wins: the completion source is moved out and the optional emptied before the
// task fails, so a later cancel or playback end finds nothing to complete. Release runs on each
// call, even when the outcome is already settled.
void VolcEngineTTS::CancelByReson(const std::string& o, std::optional<std::int32_t> key) {
  Release(key);
  if (!completionSource) return;
  auto completion = std::move(*completionSource);
  completionSource.reset();
  completion.TrySetException(std::make_exception_ptr(std::runtime_error(o)));
}

// A caller's audio source is only stopped and loses its clip; the scene object that PlayAudio
// created is destroyed. Without a key the connection is left alone. `clip` itself stays set, so
// HasClip still answers true afterwards.
void VolcEngineTTS::Release(std::optional<std::int32_t> key) {
  if (key) ravix::WebsocketForJsonImpl::instance().Close(*key);
  if (auto* playing = source.Get()) {
    playing->Stop();
    playing->SetClip(nullptr);
  }
  if (auto* created = audioSource.Get()) created->runtime().Destroy(*created);
  audioSource = {};
}

void VolcEngineTTS::OnMessage(std::int32_t, const Bytes& bytes) {
  if (token.IsCancellationRequested()) return;
  if (!ParseResponse(bytes)) return;
  AppLog::Debug("服务器发送完了.");
  // Set before messageComplete, because that flag lets the reader announce the end, and
  // AwaitAudibleEnd then measures the playback time against this duration.
  duration = ComputeWavDuration(rawAudioContent, sampleRate, channels, bitsPerSample);
  if (completeAudio) completeAudio(rawAudioContent, token);
  std::lock_guard lock(stream->mutex);
  stream->messageComplete = true;
}

bool VolcEngineTTS::ParseResponse(const Bytes& rawData) {
  // A frame shorter than its own header and fields say ends the session: its
  // fields cannot be read.
  auto truncated = [&] {
    AppLog::Warning("TTS frame of " + std::to_string(rawData.size()) + " bytes is truncated");
    if (currentSocketKey) CancelByReson("TTS Error:truncated frame", currentSocketKey);
    return true;
  };
  if (rawData.size() < 4) return truncated();
  // The low half of the first byte counts the header in words of four bytes: 0x11 gives 1, so 4
  // bytes. A count of zero is refused below, as the header would not cover the bytes read here.
  const std::size_t headerSize = GetLow4(rawData[0]) * std::size_t{4};
  if (headerSize < 4 || rawData.size() < headerSize) return truncated();
  if (headerSize != 4) {
    std::string extensions;
    for (std::size_t i = 4; i < headerSize; ++i) extensions += std::to_string(rawData[i]) + " ";
    AppLog::Debug("           Header extensions: " + extensions);
  }
  // The second byte holds both: 0xB1 is type 0xB with flags 1.
  const auto type = GetHeight4(rawData[1]);
  const auto flags = GetLow4(rawData[1]);
  const auto compression = GetLow4(rawData[2]);
  const std::span<const std::uint8_t> payload(rawData.data() + headerSize,
                                              rawData.size() - headerSize);
  switch (type) {
    // An error frame: a code, a size, then the message. The message is taken up to the end of the
    // frame; the size is only logged.
    case 0xF: {
      if (payload.size() < 8) return truncated();
      if (compression == 1) throw std::runtime_error(kCompressed);
      auto message = TextOf(payload.subspan(8));
      AppLog::Debug("          Error message code: " +
                    std::to_string(EndianUtils::ReadInt32(payload)));
      AppLog::Debug("          Error message size: " +
                    std::to_string(EndianUtils::ReadInt32(payload.subspan(4))) + " bytes");
      AppLog::Debug("               Error message: " + message);
      if (currentSocketKey) CancelByReson("TTS Error:" + message, currentSocketKey);
      return true;
    }
    // Four bytes come before the text here and are skipped unread. Such a message ends the session
    // just as an error does.
    case 0xC: {
      if (payload.size() < 4) return truncated();
      if (compression == 1) throw std::runtime_error(kCompressed);
      auto message = TextOf(payload.subspan(4));
      AppLog::Debug("            Frontend message: " + message);
      if (currentSocketKey) CancelByReson("TTS Error:" + message, currentSocketKey);
      return true;
    }
    case 0xB: {
      // No samples in this frame, so the session goes on waiting.
      if (flags == 0) {
        AppLog::Debug("Payload size: 0");
        return false;
      }
      if (payload.size() < 8) return truncated();
      const std::int32_t sequence = EndianUtils::ReadInt32(payload);
      // Only logged: the samples run to the end of the frame, whatever this says.
      const std::int32_t size = EndianUtils::ReadInt32(payload.subspan(4));
      auto pcm = payload.subspan(8);
      rawAudioContent.emplace_back(pcm.begin(), pcm.end());
      // Converted before the lock is taken, so the audio thread waits only for the push.
      auto samples = Convert16BitByteArrayToAudioClipData(pcm);
      std::size_t chunks;
      {
        std::lock_guard lock(stream->mutex);
        stream->audioCache.push_back(std::move(samples));
        chunks = stream->audioCache.size();
      }
      // Playback starts with two chunks in hand, to have some reserve, or with one when it is
      // already the last. Sequence 1 waits and sequence 2 starts the clip; a lone -1 starts it at
      // once. The lock is released by now, since a reader called from within PlayAudio would need
      // the same non-recursive mutex.
      if (!clip && ((sequence > 0 && chunks >= 2) || (sequence < 0 && chunks >= 1))) PlayAudio();
      AppLog::Debug("             Sequence number: " + std::to_string(sequence));
      AppLog::Debug("                Payload size: " + std::to_string(size) + " bytes");
      // A negative sequence number marks the last chunk.
      return sequence < 0;
    }
    default:
      AppLog::Debug("undefined message type!");
      if (currentSocketKey) CancelByReson("TTS Error:undefined message type!", currentSocketKey);
      return true;
  }
}

void VolcEngineTTS::PlayAudio() {
  // Set before the clip exists: the reader posts the end of playback through this pointer.
  stream->owner = weak_from_this();
  auto shared = stream;
  clip = platform::AudioClip::Create(
      "Streamed Clip", kStreamedFrames, channels, sampleRate, true,
      [shared](std::span<float> data) { shared->Read(data); },
      [shared](int position) { shared->currentPosition = position; });
  // With no source given, or one destroyed since, the session makes its own and remembers the
  // holder in `audioSource` for Release to destroy.
  auto* player = source.Get();
  if (!player) {
    auto& holder = platform::Runtime::Current().CreateSceneObject("TTSAudioSource");
    player = &holder.AddComponent<platform::AudioSource>();
    audioSource = platform::WeakRef<platform::SceneObject>(&holder);
    source = platform::WeakRef<platform::AudioSource>(player);
  }
  player->SetClip(clip);
  player->Play();
}

// Works on the current stream, while the clip's own callbacks keep to the stream they captured,
// which after Reset is the older one.
void VolcEngineTTS::onPcmReadercallback(std::span<float> data) { stream->Read(data); }

void VolcEngineTTS::onPcmSetPositioncallback(int position) { stream->currentPosition = position; }

// Takes the lock that PositionAudio expects its caller to hold. It moves the reader's cursor as
// well, which costs the next read a walk but not its place, as that is currentPosition.
float VolcEngineTTS::GetPositionAudio(std::int32_t position, bool& isReadResult, bool& finish) {
  std::lock_guard lock(stream->mutex);
  return stream->PositionAudio(position, isReadResult, finish);
}

void VolcEngineTTS::Stream::Read(std::span<float> data) {
  std::lock_guard lock(mutex);
  bool finish = false;
  for (float& sample : data) {
    if (finish) {
      sample = 0;
      continue;
    }
    bool isReadResult = false;
    sample = PositionAudio(currentPosition, isReadResult, finish);
    // A missing sample does not advance the position. If chunks run dry at 4800, the buffer fills
    // with zeros and speech resumes at 4800 when more arrive, with nothing skipped.
    if (isReadResult) ++currentPosition;
  }
}

// Maps a sample position to its chunk; the caller holds the mutex. With chunks of 100 and 50
// samples, position 120 passes the first, moves cursorStart to 100 and returns sample 20 of the
// second. Position 150 finds nothing and leaves cursorStart at 150.
float VolcEngineTTS::Stream::PositionAudio(std::int32_t position, bool& isReadResult,
                                           bool& finish) {
  if (position < cursorStart) {  // moved back
    cursorChunk = 0;
    cursorStart = 0;
  }
  for (; cursorChunk < audioCache.size(); ++cursorChunk) {
    const auto& chunk = audioCache[cursorChunk];
    auto size = static_cast<std::int64_t>(chunk.size());
    if (position < cursorStart + size) {
      finish = false;
      isReadResult = true;
      return chunk[static_cast<std::size_t>(position - cursorStart)];
    }
    cursorStart += size;
  }
  // Past the end: the cursor rests on the end, for the chunks still to come.
  if (messageComplete && !playComplete) {
    AppLog::Debug("播放完了.");
    playComplete = true;
    finish = true;
    isReadResult = false;
    // Runs on the audio thread with the mutex held, so the session's work is posted rather than
    // done here.
    ravix::Loom::Post([owner = owner] {
      if (auto session = owner.lock()) session->PlaybackFinished();
    });
  } else {
    finish = false;
    isReadResult = false;
  }
  return 0;
}

void VolcEngineTTS::PlaybackFinished() { AwaitAudibleEnd().Detach("speech playback end"); }

ravix::Task<void> VolcEngineTTS::AwaitAudibleEnd() {
  // Keeps the session alive across the waits, as the task is detached.
  auto self = shared_from_this();
  if (token.IsCancellationRequested()) {
    if (currentSocketKey) CancelByReson("在LoomPost回来后，取消了.", currentSocketKey);
    co_return;
  }
  // The engine pulls samples ahead of the speaker: wait for the audible end.
  for (auto* player = source.Get(); player && player->time() < duration; player = source.Get()) {
    auto wait = ravix::Delay(kAudibleEndPollMs);
    co_await wait;
  }
  // Checked again, since a cancel may have come during the wait.
  if (token.IsCancellationRequested()) {
    if (currentSocketKey) CancelByReson("在LoomPost回来后，取消了.", currentSocketKey);
    co_return;
  }
  // Connection and player are let go before the caller hears of the end. An empty completion
  // source means a cancel or error has already answered.
  if (currentSocketKey) Release(currentSocketKey);
  if (!completionSource) co_return;
  auto completion = std::move(*completionSource);
  completionSource.reset();
  completion.TrySetResult(rawAudioContent);
}

}  // namespace merolin::speech
