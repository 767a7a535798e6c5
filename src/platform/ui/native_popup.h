#pragma once

#include <functional>
#include <string>

namespace merolin::platform {

enum class ComfirmResult { Positive = 0, Negative = 1, Neutral = 2, Cancel = 3 };

// The platform's own confirmation dialog. It returns at once; the choice
// arrives later, on the main thread.
class INativePopup {
 public:
  virtual ~INativePopup() = default;
  virtual void ShowConfirm(const std::string& title, const std::string& message,
                           const std::string& yes, const std::string& no,
                           std::function<void(ComfirmResult)> onButtonClick) = 0;
};

}  // namespace merolin::platform
