#pragma once

#include <functional>
#include <string>

namespace merolin::services {

// The device's advertising identifier (OAID), from the platform's provider.
// Main thread.
class IDeviceIdentifier {
 public:
  using Done = std::function<void(bool succeeded, const std::string& text)>;

  virtual ~IDeviceIdentifier() = default;

  // Asks the provider; `done` runs on the main thread with the identifier, or
  // with false and the provider's error text. A provider may report more
  // than once or never: callers count the first report only.
  virtual void GetDeviceIdentifier(Done done) = 0;
};

}  // namespace merolin::services
