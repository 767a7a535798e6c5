#pragma once

#include <cstdint>
#include <functional>
#include <string>

namespace merolin::services {

// The device's push registration. Events are raised on the main thread with
// the service that raised them and the token, the error text or the payload.
class IPush {
 public:
  using Event = std::function<void(IPush& push, const std::string& text)>;

  virtual ~IPush() = default;
  Event OnTokenComplete;
  Event OnTokenError;
  Event OnReceived;

  virtual void Register() = 0;
  // The payload of a waiting push, or empty text.
  virtual std::string GetData() = 0;
  // Which push channel the device uses.
  virtual std::int32_t GetPlatform() = 0;
};

}  // namespace merolin::services
