#pragma once

namespace merolin::services {

// The platform's launch picture, taken away once the loading screen is up.
// Platforms without one register nothing and the step is skipped.
class ISplashScreen {
 public:
  virtual ~ISplashScreen() = default;
  // Throws when the platform call fails.
  virtual void HideSplash() = 0;
};

}  // namespace merolin::services
