#pragma once

#include "services/device_identifier.h"

namespace merolin::platform::android {

// The OAID from the app's identifier mediator. Each request hands Android a
// getter of its own, kept alive until its first report; later reports of the
// same request are dropped. A request Android never answers never completes.
class OAIDUtils final : public services::IDeviceIdentifier {
 public:
  // A Java exception from the request itself reaches the caller, and `done`
  // then never runs.
  void GetDeviceIdentifier(Done done) override;
};

}  // namespace merolin::platform::android
