#pragma once

#include <string_view>

namespace merolin::platform {

// Opens an address outside the app with the desktop's default handler for its
// scheme (GIO), never through a shell. Headless, the address is only logged.
class UrlOpener {
 public:
  enum class Mode { Desktop, Headless };
  static void SetMode(Mode mode);  // default Desktop

  // False (and an error in the app log) when the address has no scheme or no
  // handler could open it. True once a handler was started; what the handler
  // then does with the address is not known here.
  static bool Open(std::string_view url);
};

}  // namespace merolin::platform
