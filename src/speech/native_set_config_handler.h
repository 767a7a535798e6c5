#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "bridge/base_handler.h"
#include "bridge/base_method.h"

namespace merolin::speech {

// The speech services' credentials, from the page: nothing in the build
// holds them. Never logged (the bridge's log lines mask them).
struct AsrConfig {
  std::string appid;
  std::string secretId;
  std::string secretKey;
  std::int32_t delayTime = 0;
  MEROLIN_RECORD(AsrConfig, appid, secretId, secretKey, delayTime)
};

struct TTSConfig {
  std::string appid;
  std::string Authorization;
  MEROLIN_RECORD(TTSConfig, appid, Authorization)
};

struct NativeSetConfigMethod : bridge::BaseMethod {
  std::optional<AsrConfig> asr;
  std::optional<TTSConfig> tts;
  MEROLIN_RECORD_EXTENDS(NativeSetConfigMethod, bridge::BaseMethod, asr, tts)
};

// Keeps the credentials in memory for the sessions that follow. No reply.
class NativeSetConfigHandler final : public bridge::BaseHandler {
 public:
  void HandleAsync(platform::WebViewObject* object, const std::string& msg) override;
};

}  // namespace merolin::speech
