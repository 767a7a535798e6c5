#include "platform/android/one_shot_proxy.h"

#include <optional>
#include <utility>

#include "platform/runtime/main_thread.h"
#include "platform/runtime/main_thread_context.h"

namespace merolin::platform::android {

// Touched on the main thread only. It holds its proxy, and the proxy's
// handler holds it, until the first answer breaks the cycle.
struct OneShotProxy::State {
  std::optional<jni::Proxy> proxy;
  bool answered = false;

  void Close() {
    answered = true;
    proxy.reset();
  }
};

OneShotProxy::OneShotProxy(std::string_view interfaceName, Answer answer)
    : state_(std::make_shared<State>()) {
  state_->proxy.emplace(
      interfaceName,
      [state = state_, answer = std::move(answer)](
          std::string_view method, const std::vector<jni::Value>& args) -> jni::Value {
        auto work = answer(method, args);
        if (!work) return {};
        MainThreadContext::Instance().Post([state, work = std::move(work)] {
          MEROLIN_ASSERT_MAIN_THREAD();
          if (state->answered) return;
          state->Close();
          work();
        });
        return {};
      });
}

jobject OneShotProxy::get() const { return state_->proxy ? state_->proxy->get() : nullptr; }

void OneShotProxy::Abandon() { state_->Close(); }

}  // namespace merolin::platform::android
