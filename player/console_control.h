#pragma once

#include <cstddef>
#include <deque>
#include <optional>
#include <string>

#include "platform/runtime/component.h"
#include "platform/webview/console_web_view.h"
#include "platform/webview/line_reader.h"

namespace merolin::player {

// The headless player's stdin: a line starting with ":" is a control line
// (:pause :resume :focus :blur :back :crash :retry :deeplink LINK :quit),
// any other line is a message the page posts. Messages are held until the
// first page has loaded, at most `maxHeldBytes` of them; beyond that they are
// refused.
//
// The end of input quits after everything before it. Held messages wait for
// the first page, unless the start-up waits for a button press that no input
// can give any more (a start-up that stops before a page loads ends the run
// itself). Then the player quits as soon as every call it posted (a message
// the bridge accepts, with its method and id) has had its answer, a script
// calling window.<method><id>, or kAnswerWaitSeconds on the runtime's clock
// after that point, for calls that are never answered.
class ConsoleControl final : public platform::Component {
 public:
  static constexpr std::size_t kMaxHeldBytes = 64 * 1024 * 1024;
  static constexpr float kAnswerWaitSeconds = 10;

  explicit ConsoleControl(int inputFd = 0, std::size_t maxHeldBytes = kMaxHeldBytes)
      : reader_(inputFd), maxHeldBytes_(maxHeldBytes) {}

  // The page's web view once the app has made it.
  void Attach(platform::ConsoleWebView& webView);

 protected:
  void Update() override;

 private:
  void Control(const std::string& line);
  bool PageTakesMessages() const;
  void Post(std::string message);
  void Hold(std::string message);
  void Deliver(const std::string& message);
  void QuitWhenDone();
  static bool StartUpAwaitsPress();

  platform::LineReader reader_;
  std::size_t maxHeldBytes_;
  platform::ConsoleWebView* webView_ = nullptr;
  std::deque<std::string> held_;
  std::size_t heldBytes_ = 0;
  bool refusing_ = false;  // one error line per burst of refused messages
  bool inputEnded_ = false;
  std::optional<float> answerDeadline_;
};

}  // namespace merolin::player
