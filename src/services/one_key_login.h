#pragma once

#include <cstdint>
#include <functional>
#include <string>

namespace merolin::services {

// One-click phone login through the carrier's SDK. The events are raised on
// the main thread; each login request replaces all three, so only the latest
// one hears the outcome.
class IOneKeyLoginService {
 public:
  using TokenSuccessEvent = std::function<void(const std::string& token)>;
  using TokenFailedEvent = std::function<void(std::int32_t errorCode, const std::string& reason)>;
  // 1: the user wants another way to log in; 2: the user backed out.
  using OtherMethodEvent = std::function<void(std::int32_t code)>;

  virtual ~IOneKeyLoginService() = default;
  TokenSuccessEvent onTokenSuccess;
  TokenFailedEvent onTokenFailed;
  OtherMethodEvent onOtherMethod;

  virtual bool CanLogin() = 0;
  // Called once start-up has finished.
  virtual void Warmup() = 0;
  // Shows the SDK's authorization; the outcome arrives through the events.
  virtual void GetToken() = 0;
};

}  // namespace merolin::services
