#include "player/console_control.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

#include "bridge/answers.h"
#include "bridge/base_method.h"
#include "bridge/dispatcher.h"
#include "bridge/handler.h"
#include "platform/log/app_log.h"
#include "platform/ui/ui_layer.h"
#include "platform/webview/console_web_view.h"
#include "support/runtime_fixture.h"
#include "support/scoped_temp_dir.h"

namespace {

using merolin::platform::LogCapture;
using merolin::platform::LogLevel;
using merolin::player::ConsoleControl;

// Answers when the test says so, as a handler waiting for a service would.
class AnswerLaterHandler final : public merolin::bridge::BaseHandler {
 public:
  static inline merolin::platform::WebViewObject* view = nullptr;
  static inline std::vector<std::int32_t> open;

  void HandleAsync(merolin::platform::WebViewObject* object, const std::string& msg) override {
    view = object;
    open.push_back(merolin::bridge::ParseRecord<merolin::bridge::BaseMethod>(msg).id);
  }
  static void AnswerAll() {
    for (auto id : open)
      view->EvaluateJS(merolin::bridge::answers::Boolean("AnswerLater", id, true));
    open.clear();
  }
};
MEROLIN_BRIDGE_HANDLER(AnswerLaterHandler, "AnswerLater");

class ConsoleControlTest : public merolin::testing::RuntimeTest {
 protected:
  ConsoleControlTest() { EXPECT_EQ(pipe(input_), 0); }
  ~ConsoleControlTest() override {
    if (input_[1] >= 0) close(input_[1]);
    close(input_[0]);
    std::fclose(output_);
    AnswerLaterHandler::open.clear();
  }

  // In the player's order: the console first, then the page's web view.
  void MakeConsole(std::size_t maxHeldBytes = ConsoleControl::kMaxHeldBytes) {
    auto& console =
        runtime_.CreateSceneObject("Console").AddComponent<ConsoleControl>(input_[0], maxHeldBytes);
    webView_ = &runtime_.CreateSceneObject("WebViewObject")
                    .AddComponent<merolin::platform::ConsoleWebView>(output_);
    std::ofstream(content_.path() / "index.html") << "<!doctype html>";
    webView_->Init(
        {.message = [this](const std::string& msg) { dispatcher_.Dispatch(webView_, msg); }},
        {.contentOrigins = {kPage}, .contentDirectory = content_.path()});
    console.Attach(*webView_);
  }

  void Type(const std::string& lines) {
    ASSERT_EQ(write(input_[1], lines.data(), lines.size()), static_cast<ssize_t>(lines.size()));
  }
  void EndInput() { close(std::exchange(input_[1], -1)); }

  void LoadPage() {
    webView_->LoadURL(kPage);
    Frame();
    Frame();
  }

  // What the page has been sent so far, a line each.
  std::vector<std::string> Output() {
    std::fflush(output_);
    std::rewind(output_);
    std::vector<std::string> lines;
    char buffer[4096];
    while (std::fgets(buffer, sizeof buffer, output_)) {
      lines.emplace_back(buffer);
      if (lines.back().ends_with('\n')) lines.back().pop_back();
    }
    return lines;
  }

  static constexpr const char* kPage = "hybrid://merolin.content/index.html";
  merolin::testing::ScopedTempDir content_{"console-control"};
  int input_[2] = {-1, -1};
  std::FILE* output_ = std::tmpfile();
  merolin::bridge::Dispatcher dispatcher_;
  merolin::platform::ConsoleWebView* webView_ = nullptr;
};

constexpr const char* kSet = R"({"method":"NativeStorageSet","id":1,"key":"k","value":"v"})";
constexpr const char* kGet = R"({"method":"NativeStorageGet","id":2,"key":"k"})";

TEST_F(ConsoleControlTest, EndOfInputPostsTheHeldMessagesWhenThePageLoadsAndThenQuits) {
  MakeConsole();
  Type(std::string(kSet) + "\n");
  Frame();
  webView_->LoadURL(kPage);
  Frame();  // the page loads after the console's turn in this frame
  // Read in the frame that posts the held message: it must come after it.
  Type(std::string(kGet) + "\n");
  EndInput();
  Frame();
  Frame();
  EXPECT_EQ(Output(),
            (std::vector<std::string>{std::string(":load ") + kPage,
                                      "if(window.NativeStorageSet1)window.NativeStorageSet1()",
                                      R"(window.NativeStorageGet2("v"))"}));
  EXPECT_TRUE(runtime_.quitRequested());
  EXPECT_EQ(runtime_.exitCode(), 0);
}

TEST_F(ConsoleControlTest, EndOfInputWaitsForOpenCallsAtMostTenSeconds) {
  MakeConsole();
  LoadPage();
  Type(R"({"method":"AnswerLater","id":5})"
       "\n"
       R"({"method":"NativeStorageRemove","id":6,"key":"k"})"
       "\n"
       R"({"method":"AnswerLater","id":7})"
       "\n");
  EndInput();
  Frame();  // the console sees the end of input now
  FrameAfter(5);
  EXPECT_FALSE(runtime_.quitRequested());
  AnswerLaterHandler::AnswerAll();
  // NativeStorageRemove never answers: only the bound ends the wait for it.
  FrameAfter(4.9);
  EXPECT_FALSE(runtime_.quitRequested());
  LogCapture log;
  FrameAfter(0.2);
  EXPECT_TRUE(runtime_.quitRequested());
  EXPECT_TRUE(log.Contains(LogLevel::Warning, "1 calls still unanswered after 10 s"));
  auto output = Output();
  ASSERT_EQ(output.size(), 3u);
  EXPECT_EQ(output[1], "window.AnswerLater5(true)");
  EXPECT_EQ(output[2], "window.AnswerLater7(true)");
}

TEST_F(ConsoleControlTest, RefusedMessagesAreNotAwaitedAndTheLastAnswerEndsTheWait) {
  MakeConsole();
  LoadPage();
  Type(R"({"method":"AnswerLater","id":1})"
       "\n"
       R"({"method":"AnswerLater","id":-1})"
       "\n"
       R"({"method":"NoSuchMethod","id":2})"
       "\nhello\n");
  EndInput();
  FrameAfter(1);
  EXPECT_FALSE(runtime_.quitRequested());
  AnswerLaterHandler::AnswerAll();
  Frame();
  EXPECT_TRUE(runtime_.quitRequested());
}

TEST_F(ConsoleControlTest, HeldInputIsBoundedWithOneErrorLinePerBurst) {
  MakeConsole(150);
  auto call = [](int id, std::size_t size) {
    std::string message =
        R"({"method":"NativeGetVersion","id":)" + std::to_string(id) + R"(,"p":")";
    message += std::string(size - message.size() - 2, 'x') + "\"}";
    return message + "\n";
  };
  LogCapture log;
  Type(call(1, 100) + call(2, 60) + call(3, 60) + call(4, 50) + call(5, 60));
  Frame();
  EXPECT_EQ(log.Count(LogLevel::Error, "of messages already wait for the first page"), 2u);
  LoadPage();
  auto output = Output();
  ASSERT_EQ(output.size(), 3u);
  EXPECT_EQ(output[1].rfind("window.NativeGetVersion1(", 0), 0u);
  EXPECT_EQ(output[2].rfind("window.NativeGetVersion4(", 0), 0u);
}

TEST_F(ConsoleControlTest, HeldMessagesWaitForThePageUntilTheStartUpWaitsForAPressNobodyCanGive) {
  MakeConsole();
  Type(std::string(kGet) + "\n");
  EndInput();
  for (int i = 0; i < 3; ++i) FrameAfter(60);
  EXPECT_FALSE(runtime_.quitRequested());
  auto& canvas = runtime_.CreateSceneObject("Canvas");
  auto& check = merolin::platform::UiLayer::Current().Load("NetworkCheck", &canvas);
  LogCapture log;
  Frame();
  EXPECT_TRUE(runtime_.quitRequested());
  EXPECT_TRUE(log.Contains(LogLevel::Warning, "1 held messages were not posted"));
  EXPECT_TRUE(Output().empty());
  check.Destroy();
}

}  // namespace
