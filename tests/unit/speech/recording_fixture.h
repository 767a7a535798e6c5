#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "../net/net_fixture.h"
#include "bridge/dispatcher.h"
#include "fakes/dev_storage.h"
#include "fakes/tls_material.h"
#include "fakes/websocket_server.h"
#include "framework/dependency_resolver.h"
#include "platform/audio/microphone.h"
#include "platform/crypto/crypto.h"
#include "platform/log/app_log.h"
#include "platform/settings/settings.h"
#include "services/microphone_permission.h"
#include "speech/native_record_asr_create_handler.h"
#include "speech/native_simple_record_handler.h"
#include "support/manual_capture_device.h"
#include "support/recording_web_view.h"
#include "support/test_keys.h"
#include "update/config_text.h"

namespace merolin::testing {

// A platform's permission whose user answers every request with `grants`.
class AskedMicrophone final : public services::IMicrophonePermission {
 public:
  explicit AskedMicrophone(bool grants) : grants_(grants) {}
  bool IsGranted() override { return granted_; }
  void Request(std::function<void(bool)> done) override {
    ++requests;
    granted_ = grants_;
    done(granted_);
  }
  int requests = 0;

 private:
  const bool grants_;
  bool granted_ = false;
};

// The page's recordings against a manual microphone, a TLS recognition peer
// and the dev upload services.
class RecordingTest : public NetTest {
 protected:
  RecordingTest() {
    platform::Settings settings;
    settings.caBundle = TestCaCertificate().string();
    settings.recognitionHost = "127.0.0.1:" + std::to_string(recognition_.Port());
    settings.uploadSigningHostPre = upload_.BaseUrl();
    settings.uploadSigningHostOnline = upload_.BaseUrl();
    settings.uploadPublicKey = platform::crypto::Base64Encode(TestRsaKey().publicDer);
    settings.uploadStorageEndpoint =
        "http://{bucket}.cos.{region}.localhost:" + std::to_string(upload_.Port());
    platform::Settings::Install(settings);
    update::ConfigText config;
    config.devType = "qa";
    update::GlobalSettings::config() = config;
    view_ = &runtime_.CreateSceneObject("WebViewObject").AddComponent<RecordingWebView>();
    view_->Init({.message = [this](const std::string& msg) { dispatcher_.Dispatch(view_, msg); }});
  }
  ~RecordingTest() override {
    // Whatever a failed test left running ends here, before the next test.
    speech::NativeRecordAsrCreateHandler::TokenSourceCancel();
    speech::NativeSimpleRecordStartHandler::RemoveSampleReady();
    speech::NativeSimpleRecordStartHandler::rawAudioBytes.reset();
    auto& microphone = platform::Microphone::Instance();
    microphone.StopRecording();
    microphone.SetDevice(nullptr);
    ravix::DependencyResolver::Clear();
    update::GlobalSettings::config().reset();
  }

  std::size_t Count(std::string_view fragment) const {
    return static_cast<std::size_t>(std::count_if(
        view_->scripts().begin(), view_->scripts().end(),
        [&](const std::string& script) { return script.find(fragment) != std::string::npos; }));
  }
  // The last script that holds `fragment`, or "".
  std::string Last(std::string_view fragment) const {
    auto found = std::find_if(
        view_->scripts().rbegin(), view_->scripts().rend(),
        [&](const std::string& script) { return script.find(fragment) != std::string::npos; });
    return found == view_->scripts().rend() ? "" : *found;
  }

  // Frames of 10 ms, each hearing 10 ms of speech while the microphone is on,
  // until `done`.
  bool SpeakUntil(const std::function<bool()>& done, int maxFrames = 4000) {
    return RunUntil(
        [&] {
          mic_.Speak(1);
          return done();
        },
        0.01, maxFrames);
  }
  // ... until the page has a script holding `fragment`.
  bool SpeakUntil(std::string_view fragment, int maxFrames = 4000) {
    return SpeakUntil([&] { return Count(fragment) > 0; }, maxFrames);
  }

  // The stored key of an uploaded file from its address in `script`.
  std::optional<std::string> UploadedKey(const std::string& script) const {
    const std::string cdn = upload_.Url("/cdn/");
    auto start = script.find(cdn);
    if (start == std::string::npos) return std::nullopt;
    auto end = script.find(".wav", start);
    if (end == std::string::npos) return std::nullopt;
    return script.substr(start + cdn.size(), end + 4 - start - cdn.size());
  }

  // Every upload asks the signing service first.
  int Uploads() const { return upload_.Hits(DevStorage::kSignPath); }

  FakeWebSocketServer recognition_{FakeWebSocketServer::Tls::Trusted};
  FakeHttpServer upload_;
  DevStorage storage_{upload_, {.signingKeyDer = TestRsaKey().privateDer}};
  ManualCaptureDevice& mic_ = UseManualCapture();
  bridge::Dispatcher dispatcher_;
  RecordingWebView* view_ = nullptr;
  platform::LogCapture log_;
};

}  // namespace merolin::testing
