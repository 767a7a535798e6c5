#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "bridge/base_handler.h"
#include "bridge/base_method.h"
#include "framework/async/cancellation.h"
#include "framework/async/task.h"

namespace merolin::speech {

struct NativeTalkTtsMethod : bridge::BaseMethod {
  std::string text;
  bool isOpenMouthType = false;
  std::string voiceType;
  float speedRatio = 0;
  float pitchRatio = 0;
  MEROLIN_RECORD_EXTENDS(NativeTalkTtsMethod, bridge::BaseMethod, text, isOpenMouthType, voiceType,
                         speedRatio, pitchRatio)
};

struct NativeTalkTtsCancelMethod : bridge::BaseMethod {};

struct NativeTalkResponse {
  std::int32_t code = 0;
  std::string url;
  MEROLIN_RECORD(NativeTalkResponse, code, url)
};

// Speaks a text for the page, moving the mouth if asked, and answers with the
// address of the uploaded speech. One talk at a time.
class NativeTalkTtsHandler final : public bridge::BaseHandler {
 public:
  using Bytes = std::vector<std::uint8_t>;

  void HandleAsync(platform::WebViewObject* object, const std::string& msg) override;

  // The running talk's cancellation; set while one runs.
  static std::shared_ptr<ravix::CancellationTokenSource> source;

  // The WAV file of 16-bit mono PCM `list` at `frequency`.
  static Bytes WriteToWave(const std::vector<Bytes>& list, std::int32_t frequency);
  static std::int32_t WriteFileHeader(Bytes& stream, std::int32_t fileSize);
  static std::int32_t WriteFileFormat(Bytes& stream, std::int32_t channels, std::int32_t sampleRate,
                                      std::uint16_t bitDepth);
  static std::int32_t WriteBytesToMemoryStream(Bytes& stream, const Bytes& bytes, const char* tag);
  static std::int32_t BytesPerSample(std::int32_t bitDepth) { return bitDepth / 8; }

 private:
  static ravix::Task<void> Talk(platform::WebViewObject* object, std::string msg);
  // Uploads the speech's WAV file and hands its address (or "") to `done`.
  static ravix::Task<void> CompleteAudio(std::vector<Bytes> list, ravix::CancellationToken token,
                                         ravix::TaskCompletionSource<std::string> done);
};

class NativeTalkTtsCancelHandler final : public bridge::BaseHandler {
 public:
  void HandleAsync(platform::WebViewObject* object, const std::string& msg) override;
};

}  // namespace merolin::speech
