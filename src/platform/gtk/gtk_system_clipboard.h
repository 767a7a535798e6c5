#pragma once

#include <string>
#include <string_view>

#include "platform/system/clipboard.h"

namespace merolin::platform {

// The desktop's clipboard (the one Ctrl+C and Ctrl+V use) of the default
// display. Reading waits for the application that holds the text, running
// the toolkit's main loop meanwhile, as the toolkit's own paste does.
class GtkSystemClipboard final : public ClipboardBackend {
 public:
  std::string GetText() override;
  // The text becomes ours to serve; an empty one leaves nothing to paste.
  void SetText(std::string_view text) override;
};

}  // namespace merolin::platform
