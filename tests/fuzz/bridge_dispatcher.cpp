// Bridge messages through the dispatcher, to a registry whose handlers only
// record what they are given, under the method names the program registers.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "bridge/dispatcher.h"
#include "bridge/handler.h"
#include "fuzz_support.h"

namespace {

using merolin::bridge::BaseHandler;
using merolin::bridge::Dispatcher;
using merolin::bridge::Handler;
using merolin::bridge::HandlerAttribute;
using merolin::bridge::HandlerRegistration;
using merolin::fuzz::Require;

struct Delivery {
  const BaseHandler* handler;
  std::string msg;
};
std::vector<Delivery> deliveries;

class RecordingHandler final : public BaseHandler {
 public:
  void HandleAsync(merolin::platform::WebViewObject*, const std::string& msg) override {
    deliveries.push_back({this, msg});
  }
};

std::unique_ptr<BaseHandler> MakeRecording() { return std::make_unique<RecordingHandler>(); }

const Handler& Registry() {
  static const Handler* registry = [] {
    std::vector<HandlerRegistration> recording;
    for (const auto& registration : HandlerAttribute::All()) {
      recording.push_back({registration.name, &MakeRecording});
    }
    return new Handler(recording);
  }();
  return *registry;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  merolin::fuzz::QuietLog();
  Registry();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string msg(merolin::fuzz::Text(data, size));
  const Dispatcher dispatcher(Registry());
  deliveries.clear();
  dispatcher.Dispatch(nullptr, msg);
  // Dispatch and Accepted judge a message alike: a message is handed on whole,
  // once, to the handler of its method, exactly when it is accepted.
  const auto accepted = dispatcher.Accepted(msg);
  Require(deliveries.size() == (accepted ? 1u : 0u), "a message is handled once iff accepted");
  if (accepted) {
    Require(accepted->id >= 0, "an accepted call id is not negative");
    Require(deliveries[0].handler == &Registry().Query(accepted->method),
            "the handler of the message's method gets it");
    Require(deliveries[0].msg == msg, "the handler gets the message as posted");
  }
  return 0;
}
