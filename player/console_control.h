#pragma once

#include <deque>
#include <functional>
#include <string>

#include "platform/runtime/component.h"
#include "platform/webview/console_web_view.h"
#include "platform/webview/line_reader.h"

namespace merolin::player {

// The headless player's stdin: a line starting with ":" is a control line
// (:pause :resume :focus :blur :back :crash :retry :deeplink LINK :quit),
// any other line is a message the page posts. The end of input quits.
class ConsoleControl final : public platform::Component {
 public:
  explicit ConsoleControl(int inputFd = 0) : reader_(inputFd) {}

  // The page's web view once the app has made it; messages wait until then.
  void Attach(platform::ConsoleWebView& webView);

 protected:
  void Update() override;

 private:
  void Control(const std::string& line);
  void Post(std::string message);

  platform::LineReader reader_;
  platform::ConsoleWebView* webView_ = nullptr;
  std::deque<std::string> early_;
};

}  // namespace merolin::player
