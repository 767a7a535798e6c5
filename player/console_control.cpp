#include "player/console_control.h"

#include <string_view>

#include "platform/log/app_log.h"
#include "platform/runtime/input.h"
#include "platform/runtime/runtime.h"
#include "platform/runtime/runtime_platform.h"
#include "platform/runtime/scene_object.h"
#include "platform/ui/ui_layer.h"

namespace merolin::player {

using platform::AppLog;

void ConsoleControl::Attach(platform::ConsoleWebView& webView) {
  webView_ = &webView;
  while (!early_.empty()) {
    webView_->PostFromPage(std::move(early_.front()));
    early_.pop_front();
  }
}

void ConsoleControl::Post(std::string message) {
  if (webView_) {
    webView_->PostFromPage(std::move(message));
  } else {
    early_.push_back(std::move(message));
  }
}

void ConsoleControl::Update() {
  for (auto& line : reader_.ReadAvailable()) {
    if (line.starts_with(':')) {
      Control(line);
    } else {
      Post(std::move(line));
    }
  }
  if (!reader_.open()) {
    AppLog::Info("console input ended; quitting");
    sceneObject().runtime().Quit(0);
  }
}

void ConsoleControl::Control(const std::string& line) {
  auto& runtime = sceneObject().runtime();
  std::string_view command = line;
  std::string_view argument;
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
  } else if (command == ":retry") {
    if (!platform::UiLayer::Current().PressButton("retryButton")) {
      AppLog::Warning("console: no retry button on screen");
    }
  } else if (command == ":deeplink" && !argument.empty()) {
    platform::Application::ActivateDeepLink(std::string(argument));
  } else if (command == ":quit") {
    runtime.Quit(0);
  } else {
    AppLog::Warning("console: unknown control line " + line);
  }
}

}  // namespace merolin::player
