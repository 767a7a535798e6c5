/*
 * Plays audio files through the engine, loads clips ahead, cancels a playback and restarts the
 * audio output. Play and Preload get clips through Load and share one cache keyed by address. The
 * static source marks the running playback: Play sets it before its first wait and clears it at
 * the end, while the cancel handler takes it away and cancels it. Playing and preloading are
 * detached coroutines, so their answers may come after HandleAsync has returned.
 */
#include "bridge/handlers/audio_handlers.h"

#include <filesystem>
#include <system_error>
#include <utility>
#include <variant>

#include "bridge/answers.h"
#include "bridge/handler.h"
#include "bridge/page_address.h"
#include "framework/async/delay.h"
#include "net/web_request_manager.h"
#include "platform/audio/audio_output.h"
#include "platform/audio/audio_source.h"
#include "platform/log/app_log.h"
#include "platform/paths.h"
#include "platform/runtime/runtime.h"

namespace merolin::bridge {

using platform::AppLog;
using platform::AudioClip;
using platform::AudioSource;

std::map<std::string, std::shared_ptr<AudioClip>> NativePlayAudioHandler::cache;
std::shared_ptr<ravix::CancellationTokenSource> NativePlayAudioHandler::source;

namespace {

// Milliseconds between two checks of whether the clip still plays, so the end of a playback is
// noticed about that much late at worst.
constexpr int kPollMs = 50;
// A play and a preload wait on their load: a host that does not answer must
// end it after a few attempts (one second apart), as the scheduler's own
// retries of a connection failure never stop.
constexpr std::int32_t kLoadRetries = 2;

// Matches the exact ending, case included: "a.mp3" is MPEG, while "a.MP3" and "a.mp3?v=2" fall
// through to WAV.
platform::AudioType AudioTypeOf(const std::string& url) {
  if (url.ends_with(".mp3")) return platform::AudioType::MPEG;
  if (url.ends_with(".ogg")) return platform::AudioType::OGGVORBIS;
  return platform::AudioType::WAV;
}

// Compares the clip itself and not just the address, as the entry may have been removed or
// replaced while this clip was in use.
bool Cached(const std::string& url, const std::shared_ptr<AudioClip>& clip) {
  auto found = NativePlayAudioHandler::cache.find(url);
  return found != NativePlayAudioHandler::cache.end() && found->second == clip;
}

}  // namespace

ravix::Task<std::shared_ptr<AudioClip>> NativePlayAudioHandler::Load(std::string url) {
  auto dir = platform::Paths::PersistentDataPath() / "AudioCache";
  std::error_code error;
  // With an error_code a failure does not throw, and the load is attempted all the same.
  std::filesystem::create_directories(dir, error);
  auto param = std::make_shared<ravix::WebRequestExParam>();
  param->DownloadDir = dir.string() + "/";
  param->audioType = AudioTypeOf(url);
  param->retryTime = kLoadRetries;
  auto option = ravix::WebRequestManager::instance().Load(url, ravix::WebRequestType::audio, param);
  co_await *option;
  // The result is a variant; anything in it other than a clip counts as a failed load and gives
  // null.
  const auto* clip = std::get_if<std::shared_ptr<AudioClip>>(&option->GetResult());
  co_return clip ? *clip : nullptr;
}

void NativePlayAudioHandler::HandleAsync(platform::WebViewObject* object, const std::string& msg) {
  auto playing = Play(object, msg);
  playing.Detach("NativePlayAudio");
}

// Takes msg by value because the coroutine may outlive the caller's string once it waits. Answer
// codes: 200 the playback ended, 201 the scene object's audio source already holds a clip, 202
// empty address, 203 refused address or failed load, 204 cancelled, 205 another playback is
// running.
ravix::Task<void> NativePlayAudioHandler::Play(platform::WebViewObject* object, std::string msg) {
  // The page may go away (its scene object destroyed) during any wait below,
  // so what this holds is looked up again after each; a page that went is
  // answered by nobody.
  const platform::WeakRef<platform::WebViewObject> page(object);
  const platform::WeakRef<platform::SceneObject> holder(
      object ? &object->sceneObject()
             : &platform::Runtime::Current().CreateSceneObject("PlayAudio"));
  auto request = ParseRecord<NativePlayAudioMethod>(msg);
  auto answer = [&](std::int32_t code) {
    Answer(page.Get(), answers::Record(request.method, request.id, NativePlayAudioResponse{code}));
  };
  if (source) {
    AppLog::Error("播放音频的时候,有同时在播放的其他音频.");
    answer(205);
    co_return;
  }
  if (request.url.empty()) {
    AppLog::Error("播放音频的时候,URL地址为空");
    answer(202);
    co_return;
  }
  if (!PageAddress::MayFetch(request.url)) {
    AppLog::Error("NativePlayAudio: not an address the page may have fetched");
    answer(203);
    co_return;
  }
  // Claimed before the first wait, so a second request that arrives while this clip loads is
  // answered 205.
  auto mine = std::make_shared<ravix::CancellationTokenSource>();
  source = mine;
  // After a cancel, source may already belong to a newer playback, so it is cleared only while it
  // is still this call's own.
  auto release = [&] {
    if (source == mine) source.reset();
  };

  auto* audio = holder.Get() ? holder.Get()->GetComponent<AudioSource>() : nullptr;
  if (audio && audio->clip()) {
    AppLog::Error("当前有正在播放的音频.按照约定，先返回.");
    answer(201);
    release();
    co_return;
  }
  std::shared_ptr<AudioClip> clip;
  if (auto found = cache.find(request.url); found != cache.end()) {
    clip = found->second;
  } else {
    auto loading = Load(request.url);
    clip = co_await loading;
  }
  if (!clip) {
    AppLog::Error("播放音频的时候,加载音频失败");
    answer(203);
    release();
    co_return;
  }
  if (request.cache && !cache.contains(request.url)) cache[request.url] = clip;
  // A clip the cache holds stays playable for the next request, whatever
  // this one asked for.
  auto destroyUnlessCached = [&request, clip] {
    if (!request.cache && !Cached(request.url, clip)) clip->Destroy();
  };
  // A cancel during the load finds no callback registered yet, so it is handled here, before
  // anything plays.
  if (mine->IsCancellationRequested()) {
    destroyUnlessCached();
    answer(204);
    release();
    co_return;
  }
  auto* playOn = holder.Get();
  if (!playOn) {
    AppLog::Debug("NativePlayAudio: the page went away while its clip loaded");
    destroyUnlessCached();
    release();
    co_return;
  }

  audio = playOn->GetComponent<AudioSource>();
  if (!audio) audio = &playOn->AddComponent<AudioSource>();
  const platform::WeakRef<AudioSource> player(audio);
  audio->SetClip(clip);
  audio->Play();
  auto token = mine->Token();
  // On cancellation this callback stops the sound and cleans up; the loop below then merely ends,
  // without a cleanup of its own.
  auto stopping = token.Register([player, destroyUnlessCached] {
    if (auto* playing = player.Get()) {
      playing->Stop();
      playing->SetClip(nullptr);
    }
    destroyUnlessCached();
  });
  while (!token.IsCancellationRequested()) {
    // Gone with its scene object: it plays no more.
    auto* playing = player.Get();
    if (!playing || !playing->isPlaying()) {
      // Removed before the cleanup, so that a later cancel cannot destroy the clip a second time
      // or use request after the coroutine has ended.
      stopping.Dispose();
      if (playing) playing->SetClip(nullptr);
      destroyUnlessCached();
      break;
    }
    auto wait = ravix::Delay(kPollMs);
    co_await wait;
  }
  answer(token.IsCancellationRequested() ? 204 : 200);
  release();
}
MEROLIN_BRIDGE_HANDLER(NativePlayAudioHandler, "NativePlayAudio");

class NativePlayAudioCacheHandler final : public BaseHandler {
 public:
  void HandleAsync(platform::WebViewObject* object, const std::string& msg) override {
    auto preloading = Preload(object, msg);
    preloading.Detach("NativePlayAudioCache");
  }

 private:
  static ravix::Task<void> Preload(platform::WebViewObject* object, std::string msg) {
    // The page may go away while the clip loads; then nobody is answered.
    const platform::WeakRef<platform::WebViewObject> page(object);
    auto request = ParseRecord<NativePlayAudioCacheMethod>(msg);
    auto& cache = NativePlayAudioHandler::cache;
    if (PageAddress::MayFetch(request.url) && !cache.contains(request.url)) {
      auto loading = NativePlayAudioHandler::Load(request.url);
      auto clip = co_await loading;
      // Checked again because another request may have cached this address during the wait; the
      // clip already there may be playing, so it stays.
      if (clip && !cache.contains(request.url)) cache[request.url] = clip;
    }
    // Code 200 says only that the request was dealt with: it is also sent after a refused address
    // or a failed load.
    Answer(page.Get(),
           answers::Record(request.method, request.id, NativePlayAudioCacheResponse{200}));
  }
};
MEROLIN_BRIDGE_HANDLER(NativePlayAudioCacheHandler, "NativePlayAudioCache");

class NativePlayAudioCancelHandler final : public BaseHandler {
 public:
  void HandleAsync(platform::WebViewObject*, const std::string& msg) override {
    ParseRecord<NativePlayAudioCancelMethod>(msg);
    // source is emptied before Cancel, so the next play request need not wait for the cancelled
    // one to leave its loop. With nothing running, nothing happens.
    if (auto running = std::exchange(NativePlayAudioHandler::source, nullptr)) running->Cancel();
  }
};
MEROLIN_BRIDGE_HANDLER(NativePlayAudioCancelHandler, "NativePlayAudioCancel");

void NativeFaceTalkStartHandler::HandleAsync(platform::WebViewObject*, const std::string& msg) {
  ParseRecord<NativeFaceTalkStartMethod>(msg);
  ResumeiOSNativeAudioSession();
}

void NativeFaceTalkStartHandler::ResumeiOSNativeAudioSession() {
  auto& output = platform::AudioOutput::Instance();
  output.Reset(output.GetConfiguration());
}
MEROLIN_BRIDGE_HANDLER(NativeFaceTalkStartHandler, "NativeFaceTalkStart");

}  // namespace merolin::bridge
