// The recognition service's text messages, as one utterance's client reads
// them: results, their slices and the silence wait after each. The input is
// a series of messages, one per line.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "bridge/json_record.h"
#include "fuzz_support.h"
#include "platform/settings/settings.h"
#include "runtime_world.h"
#include "speech/tx_asr_controller.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  merolin::fuzz::QuietLog();
  merolin::fuzz::RuntimeWorld::Instance();
  merolin::platform::Settings::Install({});
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using merolin::speech::TxASRController;
  auto controller = std::make_shared<TxASRController>(TxASRController::Query{});
  controller->onAsrCallBack = [](const std::string&, const TxASRController::Audio&) {};
  controller->onAsrRealTimeCallBack = [](const std::string&, const TxASRController::Audio&) {};
  std::string_view text = merolin::fuzz::Text(data, size);
  while (!text.empty()) {
    const auto end = text.find('\n');
    const std::string message(text.substr(0, end));
    text = end == std::string_view::npos ? std::string_view() : text.substr(end + 1);
    try {
      controller->WebSocket_OnMessage(0, message);
    } catch (const merolin::bridge::JsonError&) {
    }
  }
  // The silence wait of the last result runs out.
  merolin::fuzz::RuntimeWorld::Instance().FrameAfter(controller->delayTime / 1000.0 + 1);
  controller.reset();
  return 0;
}
