#include "platform/ui/ui_layer.h"

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "platform/ui/headless_ui_layer.h"
#include "support/runtime_fixture.h"

namespace {

using merolin::platform::Button;
using merolin::platform::HeadlessUiLayer;
using merolin::platform::LayoutError;
using merolin::platform::ProgressBar;
using merolin::platform::SceneObject;
using merolin::platform::Spinner;
using merolin::platform::UiLayer;
using merolin::platform::UiLayout;

using Calls = std::vector<std::string>;

// A backend that writes down every hook it is asked to run.
class RecordingLayout final : public UiLayout {
 public:
  RecordingLayout(SceneObject& parent, std::shared_ptr<Calls> calls)
      : UiLayout("Recorded", parent), calls_(std::move(calls)) {
    AddProgressBar("bar");
    AddSpinner("spinner");
    AddButton("go");
  }

 protected:
  void SetVisibleImpl(bool visible) override { calls_->push_back(visible ? "show" : "hide"); }
  void ShowValueImpl(const ProgressBar& bar) override {
    calls_->push_back("value " + std::to_string(bar.value()));
  }
  void ShowAngleImpl(const Spinner& spinner) override {
    calls_->push_back("angle " + std::to_string(spinner.angle()));
  }
  void DestroyImpl() override { calls_->push_back("destroy"); }

 private:
  std::shared_ptr<Calls> calls_;
};

class RecordingUiLayer final : public UiLayer {
 public:
  // Outlives the layer: the runtime destroys the layouts after it.
  std::shared_ptr<Calls> calls = std::make_shared<Calls>();

 protected:
  UiLayout& LoadImpl(std::string_view name, SceneObject& object, SceneObject& parent) override {
    if (name != "Recorded") throw LayoutError("no layout named " + std::string(name));
    return object.AddComponent<RecordingLayout>(parent, calls);
  }
};

class UiLayerTest : public merolin::testing::RuntimeTest {
 protected:
  ~UiLayerTest() override { UiLayer::Install(nullptr); }

  SceneObject& canvas_ = runtime_.CreateSceneObject("Canvas");
};

TEST_F(UiLayerTest, HeadlessIsTheDefaultAndCarriesTheStartupLayouts) {
  auto& ui = UiLayer::Current();
  EXPECT_NE(dynamic_cast<HeadlessUiLayer*>(&ui), nullptr);

  auto& loading = ui.Load("LoadingPanel", &canvas_);
  EXPECT_EQ(loading.sceneObject().name(), "LoadingPanel");
  EXPECT_EQ(&loading.parent(), &canvas_);
  EXPECT_TRUE(loading.visible());
  EXPECT_NE(loading.FindProgressBar("slider"), nullptr);
  EXPECT_EQ(loading.spinners().size(), 1u);

  auto& check = ui.Load("NetworkCheck", &canvas_);
  EXPECT_NE(check.FindButton("retryButton"), nullptr);
  EXPECT_EQ(check.FindProgressBar("slider"), nullptr);

  EXPECT_THROW(ui.Load("NoSuchLayout", &canvas_), LayoutError);
  EXPECT_THROW(ui.Load("LoadingPanel", nullptr), std::invalid_argument);
}

TEST_F(UiLayerTest, BackendHearsOnlyRealChangesOfALiveLayout) {
  auto installed = std::make_unique<RecordingUiLayer>();
  auto calls = installed->calls;
  UiLayer::Install(std::move(installed));
  auto& layout = UiLayer::Current().Load("Recorded", &canvas_);
  auto& bar = *layout.FindProgressBar("bar");
  auto& spinner = *layout.spinners().at(0);

  bar.SetValue(1.5f);
  bar.SetValue(1.0f);
  bar.SetValue(-1.0f);
  spinner.SetAngle(-90);
  spinner.SetAngle(630);
  layout.SetVisible(true);
  layout.SetVisible(false);
  layout.Destroy();
  EXPECT_FALSE(layout.live());
  bar.SetValue(0.5f);
  EXPECT_FLOAT_EQ(bar.value(), 0.5f);
  layout.SetVisible(true);
  Frame();
  EXPECT_EQ(*calls,
            (Calls{"value 1.000000", "value 0.000000", "angle 270.000000", "hide", "destroy"}));

  // Destroyed through its scene object, a layout retires just the same.
  calls->clear();
  auto& other = UiLayer::Current().Load("Recorded", &canvas_);
  runtime_.Destroy(other.sceneObject());
  Frame();
  EXPECT_EQ(*calls, Calls{"destroy"});
  EXPECT_FALSE(UiLayer::Current().PressButton("go"));
}

TEST_F(UiLayerTest, PressButtonPressesTheNewestLiveVisibleLayoutThatHasIt) {
  auto& ui = UiLayer::Current();
  auto& older = ui.Load("NetworkCheck", &canvas_);
  auto& newer = ui.Load("NetworkCheck", &canvas_);
  int olderPresses = 0;
  int newerPresses = 0;
  older.FindButton("retryButton")->AddPressListener([&] { ++olderPresses; });
  newer.FindButton("retryButton")->AddPressListener([&] { ++newerPresses; });

  EXPECT_TRUE(ui.PressButton("retryButton"));
  EXPECT_FALSE(ui.PressButton("noSuchButton"));
  EXPECT_EQ(newerPresses, 1);

  newer.SetVisible(false);
  EXPECT_FALSE(newer.FindButton("retryButton")->Press());
  EXPECT_TRUE(ui.PressButton("retryButton"));
  EXPECT_EQ(olderPresses, 1);

  newer.SetVisible(true);
  newer.Destroy();
  EXPECT_TRUE(ui.PressButton("retryButton"));
  older.Destroy();
  EXPECT_FALSE(ui.PressButton("retryButton"));
  EXPECT_EQ(olderPresses, 2);
  EXPECT_EQ(newerPresses, 1);
}

// The far end of a terminal, to read what the headless bar drew.
class PseudoTerminal {
 public:
  PseudoTerminal() : master_(posix_openpt(O_RDWR | O_NOCTTY)) {
    if (master_ < 0 || grantpt(master_) != 0 || unlockpt(master_) != 0) return;
    int terminal = open(ptsname(master_), O_RDWR | O_NOCTTY);
    if (terminal >= 0) terminal_ = fdopen(terminal, "w");
  }
  ~PseudoTerminal() {
    if (terminal_) std::fclose(terminal_);
    if (master_ >= 0) close(master_);
  }

  std::FILE* terminal() const { return terminal_; }

  // What arrived, once `size` bytes have or the terminal falls silent.
  std::string Read(std::size_t size) const {
    std::string seen;
    char buffer[256];
    pollfd ready{master_, POLLIN, 0};
    while (seen.size() < size && poll(&ready, 1, 5000) == 1) {
      auto got = read(master_, buffer, sizeof buffer);
      if (got <= 0) break;
      seen.append(buffer, static_cast<std::size_t>(got));
    }
    return seen;
  }

 private:
  int master_;
  std::FILE* terminal_ = nullptr;
};

TEST_F(UiLayerTest, HeadlessBarIsDrawnOnATerminalOnlyWhenItsLineChanges) {
  auto drive = [&](UiLayer& ui) {
    auto& layout = ui.Load("LoadingPanel", &canvas_);
    auto& bar = *layout.FindProgressBar("slider");
    bar.SetValue(0.5f);
    Frame();
    bar.SetValue(0.501f);
    Frame();
    bar.SetValue(0.6f);
    bar.SetValue(0.61f);
    Frame();
    layout.SetVisible(false);
    Frame();
  };

  PseudoTerminal terminal;
  ASSERT_NE(terminal.terminal(), nullptr);
  HeadlessUiLayer onTerminal(terminal.terminal());
  drive(onTerminal);
  const std::string expected =
      "\r[###############---------------] 50%\033[K"
      "\r[##################------------] 61%\033[K"
      "\r\033[K";
  EXPECT_EQ(terminal.Read(expected.size()), expected);

  int pipeEnds[2];
  ASSERT_EQ(pipe(pipeEnds), 0);
  std::FILE* piped = fdopen(pipeEnds[1], "w");
  {
    HeadlessUiLayer onPipe(piped);
    drive(onPipe);
  }
  std::fclose(piped);
  char byte;
  EXPECT_EQ(read(pipeEnds[0], &byte, 1), 0);
  close(pipeEnds[0]);
}

}  // namespace
