#pragma once

#include "platform/ui/native_popup.h"

typedef struct _GtkWindow GtkWindow;

namespace merolin::platform {

// The desktop's confirmation dialog: modal over `parent`, the two choices as
// its buttons. Closing it without a choice answers Cancel.
class GtkNativePopup final : public platform::INativePopup {
 public:
  explicit GtkNativePopup(GtkWindow* parent) : parent_(parent) {}

  void ShowConfirm(const std::string& title, const std::string& message, const std::string& yes,
                   const std::string& no,
                   std::function<void(platform::ComfirmResult)> onButtonClick) override;

 private:
  GtkWindow* parent_;
};

}  // namespace merolin::platform
