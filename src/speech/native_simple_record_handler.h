#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "bridge/base_handler.h"
#include "bridge/base_method.h"
#include "framework/async/task.h"

namespace merolin::speech {

struct NativeSimpleRecordStartMethod : bridge::BaseMethod {};

struct NativeSimpleRecordStopMethod : bridge::BaseMethod {
  bool isCancel = false;  // discard the recording instead of uploading it
  MEROLIN_RECORD_EXTENDS(NativeSimpleRecordStopMethod, bridge::BaseMethod, isCancel)
};

struct NativeSimpleRecordStartResponse {
  std::int32_t code = 0;
  MEROLIN_RECORD(NativeSimpleRecordStartResponse, code)
};

struct NativeSimpleRecordStopResponse {
  std::int32_t code = 0;
  std::string url;
  MEROLIN_RECORD(NativeSimpleRecordStopResponse, code, url)
};

// Records the microphone for the page, without recognition, until the stop.
class NativeSimpleRecordStartHandler final : public bridge::BaseHandler {
 public:
  using Bytes = std::vector<std::uint8_t>;

  void HandleAsync(platform::WebViewObject* object, const std::string& msg) override;

  static void OnSampleReady(int segment, std::span<const float> samples);
  // Never fails: a failure is logged.
  static void RemoveSampleReady();

  // The running recording's 16 kHz PCM segments; set while one is held.
  static std::optional<std::vector<Bytes>> rawAudioBytes;

 private:
  static ravix::Task<void> Start(platform::WebViewObject* object, std::string msg);

  // The microphone subscription, 0 when none.
  static int sampleToken_;
};

// Stops the recording and answers with the address of its uploaded WAV file,
// or discards it.
class NativeSimpleRecordStopHandler final : public bridge::BaseHandler {
 public:
  void HandleAsync(platform::WebViewObject* object, const std::string& msg) override;

  // `stream` holds the WAV file; yields its address.
  static ravix::Task<std::string> UploadToOss(std::string stream);

 private:
  static ravix::Task<void> Stop(platform::WebViewObject* object, std::string msg);
};

}  // namespace merolin::speech
