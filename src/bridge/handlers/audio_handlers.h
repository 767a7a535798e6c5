#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>

#include "bridge/base_handler.h"
#include "bridge/base_method.h"
#include "framework/async/cancellation.h"
#include "framework/async/task.h"
#include "platform/audio/audio_clip.h"

namespace merolin::bridge {

// Audio files played through the engine's output rather than the page: one
// playback at a time, with a cache of clips loaded ahead.

struct NativePlayAudioMethod : BaseMethod {
  std::string url;
  bool cache = false;
  MEROLIN_RECORD_EXTENDS(NativePlayAudioMethod, BaseMethod, url, cache)
};

struct NativePlayAudioCacheMethod : BaseMethod {
  std::string url;
  MEROLIN_RECORD_EXTENDS(NativePlayAudioCacheMethod, BaseMethod, url)
};

struct NativePlayAudioCancelMethod : BaseMethod {};
struct NativeFaceTalkStartMethod : BaseMethod {};

struct NativePlayAudioResponse {
  std::int32_t code = 0;
  MEROLIN_RECORD(NativePlayAudioResponse, code)
};

struct NativePlayAudioCacheResponse {
  std::int32_t code = 0;
  MEROLIN_RECORD(NativePlayAudioCacheResponse, code)
};

class NativePlayAudioHandler final : public BaseHandler {
 public:
  void HandleAsync(platform::WebViewObject* object, const std::string& msg) override;

  // Clips by address, exactly as asked for; a talk request empties it.
  static std::map<std::string, std::shared_ptr<platform::AudioClip>> cache;
  // The running playback's cancellation; set while one runs.
  static std::shared_ptr<ravix::CancellationTokenSource> source;

  // The clip of `url`, from the network (null when it does not load as
  // audio of the type its ending names).
  static ravix::Task<std::shared_ptr<platform::AudioClip>> Load(std::string url);

 private:
  static ravix::Task<void> Play(platform::WebViewObject* object, std::string msg);
};

class NativeFaceTalkStartHandler final : public BaseHandler {
 public:
  void HandleAsync(platform::WebViewObject* object, const std::string& msg) override;
  // Restarts the audio output with its current configuration, which resumes
  // the device's audio session.
  static void ResumeiOSNativeAudioSession();
};

}  // namespace merolin::bridge
