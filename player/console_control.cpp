/*
 * Feeds the headless page from an input descriptor. Update runs the cycle: it posts what was held
 * once the page has loaded, then reads the waiting lines, and hands each to Control or Post.
 * Messages reach the web view through Deliver alone, in the order they were read, with held_ as
 * the queue in between. Once the reader has closed, Update calls QuitWhenDone each frame until
 * that ends the run.
 */
#include "player/console_control.h"

#include <string_view>
#include <utility>

#include "bridge/dispatcher.h"
#include "platform/log/app_log.h"
#include "platform/runtime/input.h"
#include "platform/runtime/runtime.h"
#include "platform/runtime/runtime_platform.h"
#include "platform/runtime/scene_object.h"
#include "platform/runtime/time.h"
#include "platform/ui/headless_ui_layer.h"
#include "platform/ui/ui_layer.h"
#include "webserver/platform_plugin.h"

namespace merolin::player {
namespace {

// Calls still awaited past this are not counted: they only wait for the bound.
constexpr std::size_t kMaxAwaitedCalls = 4096;

}  // namespace

using platform::AppLog;

void ConsoleControl::Attach(platform::ConsoleWebView& webView) { webView_ = &webView; }

bool ConsoleControl::PageTakesMessages() const { return webView_ && webView_->pageLoaded(); }

void ConsoleControl::Post(std::string message) {
  // A message that finds others still waiting joins the queue even when the page is ready, or it
  // would overtake them.
  if (PageTakesMessages() && held_.empty()) {
    Deliver(message);
  } else {
    Hold(std::move(message));
  }
}

void ConsoleControl::Hold(std::string message) {
  // Exactly the bound still fits. With a bound of 10 and 8 bytes held, a 3-byte message is refused
  // (11 > 10), while a 2-byte one after it is taken and ends the burst, so the next refusal is
  // logged again.
  if (heldBytes_ + message.size() > maxHeldBytes_) {
    if (!refusing_) {
      AppLog::Error("console: " + std::to_string(heldBytes_) +
                    " bytes of messages already wait for the first page; refusing more");
    }
    refusing_ = true;
    return;
  }
  refusing_ = false;
  heldBytes_ += message.size();
  held_.push_back(std::move(message));
}

// Needs a loaded page: it uses webView_ unchecked, and both callers ask PageTakesMessages first.
void ConsoleControl::Deliver(const std::string& message) {
  // Awaited first: a handler that answers at once answers inside PostFromPage.
  if (webView_->awaitedCalls() < kMaxAwaitedCalls) {
    if (auto call = bridge::Dispatcher().Accepted(message)) {
      // The key joins method and id as the answering script names them: method "login" with id 7
      // waits for "login7".
      webView_->AwaitCall(call->method + std::to_string(call->id));
    }
  }
  webView_->PostFromPage(message);
}

void ConsoleControl::Update() {
  // The held messages go first, so what is read now comes after them.
  if (!held_.empty() && PageTakesMessages()) {
    AppLog::Debug("first page loaded; posting " + std::to_string(held_.size()) + " held messages");
    heldBytes_ = 0;
    for (auto held = std::exchange(held_, {}); !held.empty(); held.pop_front()) {
      Deliver(held.front());
    }
  }
  for (auto& line : reader_.ReadAvailable()) {
    // A control line acts at once, even while messages read before it are still held.
    if (line.starts_with(':')) {
      Control(line);
    } else {
      Post(std::move(line));
    }
  }
  // Asked only after the loop, so the last lines before the end of input are handled first.
  if (!reader_.open()) QuitWhenDone();
}

// Only the console presses the headless start-up screens' buttons.
bool ConsoleControl::StartUpAwaitsPress() {
  // The cast gives null for another kind of UI layer, which counts as not waiting.
  const auto* headless =
      dynamic_cast<const platform::HeadlessUiLayer*>(&platform::UiLayer::Current());
  return headless && headless->awaitingPress();
}

void ConsoleControl::QuitWhenDone() {
  auto& runtime = sceneObject().runtime();
  // Someone else ends the run already, with their own exit code.
  if (runtime.quitRequested()) return;
  if (!inputEnded_) {
    inputEnded_ = true;
    AppLog::Info("console input ended; quitting once what came before it is done");
  }
  if (!held_.empty()) {
    if (!StartUpAwaitsPress()) return;
    AppLog::Warning("console: the start-up waits for a button that no input can press any more; " +
                    std::to_string(held_.size()) + " held messages were not posted");
  }
  float now = platform::Time::RealtimeSinceStartup();
  // Set once, on the first call that gets past the held messages; later frames compare against the
  // same moment. Reached at 3 s, it stays 13 s. With nothing unanswered the run ends in this same
  // call.
  if (!answerDeadline_) answerDeadline_ = now + kAnswerWaitSeconds;
  std::size_t unanswered = webView_ ? webView_->awaitedCalls() : 0;
  if (unanswered > 0 && now < *answerDeadline_) return;
  if (unanswered > 0) {
    AppLog::Warning("console: " + std::to_string(unanswered) + " calls still unanswered after " +
                    std::to_string(static_cast<int>(kAnswerWaitSeconds)) + " s");
  }
  AppLog::Info("console input ended; quitting");
  runtime.Quit(0);
}

void ConsoleControl::Control(const std::string& line) {
  auto& runtime = sceneObject().runtime();
  std::string_view command = line;
  std::string_view argument;
  // Only the first blank splits, so an argument keeps any later ones.
  if (auto blank = command.find(' '); blank != std::string_view::npos) {
    argument = command.substr(blank + 1);
    command = command.substr(0, blank);
  }
  if (command == ":pause") {
    runtime.SetPaused(true);
  } else if (command == ":resume") {
    runtime.SetPaused(false);
  } else if (command == ":focus") {
    runtime.SetFocused(true);
  } else if (command == ":blur") {
    runtime.SetFocused(false);
  } else if (command == ":back") {
    platform::Input::ReleaseKey(platform::KeyCode::Escape);
  } else if (command == ":crash") {
    if (webView_) {
      webView_->ReportCrash();
    } else {
      AppLog::Warning("console: no page to crash yet");
    }
  } else if (command == ":stopserver") {
    // What a phone does to a backgrounded app's server; the next resume
    // finds it gone.
    webserver::PlatformPlugin::WebServer().StopServer();
  } else if (command == ":retry") {
    if (!platform::UiLayer::Current().PressButton("retryButton")) {
      AppLog::Warning("console: no retry button on screen");
    }
  } else if (command == ":deeplink" && !argument.empty()) {
    // Without a link the line falls through to the unknown-line warning.
    platform::Application::ActivateDeepLink(std::string(argument));
  } else if (command == ":quit") {
    runtime.Quit(0);
  } else {
    AppLog::Warning("console: unknown control line " + line);
  }
}

}  // namespace merolin::player
