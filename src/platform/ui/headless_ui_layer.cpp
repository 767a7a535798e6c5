#include "platform/ui/headless_ui_layer.h"

#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <utility>

#include "platform/log/app_log.h"
#include "platform/log/console_stream.h"

namespace merolin::platform {
namespace {

// The elements of each layout, by name; empty when it has none of a kind.
struct Blueprint {
  std::string_view layout;
  std::string_view progressBar;
  std::string_view spinner;
  std::string_view button;
};

constexpr Blueprint kBlueprints[] = {
    {"LoadingPanel", "slider", "spinner", ""},
    {"NetworkCheck", "", "spinner", "retryButton"},
};

constexpr int kBarCells = 30;

std::string Render(float value) {
  auto cells = static_cast<std::size_t>(std::lround(value * kBarCells));
  return "[" + std::string(cells, '#') + std::string(kBarCells - cells, '-') + "] " +
         std::to_string(std::lround(value * 100)) + "%";
}

class HeadlessLayout final : public UiLayout {
 public:
  // `terminal` null: the bar is not drawn.
  HeadlessLayout(const Blueprint& blueprint, SceneObject& parent,
                 std::shared_ptr<ConsoleStream> terminal, std::shared_ptr<int> awaitingPress)
      : UiLayout(std::string(blueprint.layout), parent),
        terminal_(std::move(terminal)),
        awaitingPress_(std::move(awaitingPress)),
        button_(blueprint.button) {
    if (!blueprint.progressBar.empty()) bar_ = &AddProgressBar(std::string(blueprint.progressBar));
    if (!blueprint.spinner.empty()) AddSpinner(std::string(blueprint.spinner));
    if (!button_.empty()) AddButton(button_);
    Announce(true);
  }

 protected:
  // Drawn once a frame at most, however often the value moved in between.
  void Update() override {
    if (visible()) Draw();
  }

  void SetVisibleImpl(bool visible) override {
    Announce(visible);
    if (!visible) Erase();
  }
  void ShowValueImpl(const ProgressBar&) override {}
  void ShowAngleImpl(const Spinner&) override {}
  void DestroyImpl() override {
    Announce(false);
    Erase();
  }

 private:
  // Whoever drives the headless player needs to know a press is awaited.
  void Announce(bool shown) {
    if (button_.empty() || shown == awaiting_) return;
    awaiting_ = shown;
    *awaitingPress_ += shown ? 1 : -1;
    if (shown) AppLog::Info("ui: " + name() + " shown, waiting for " + button_);
  }

  void Draw() {
    if (!terminal_ || !bar_) return;
    terminal_->ShowStatus(Render(bar_->value()));
    drawn_ = true;
  }

  void Erase() {
    if (!drawn_) return;
    terminal_->ShowStatus({});
    drawn_ = false;
  }

  std::shared_ptr<ConsoleStream> terminal_;
  std::shared_ptr<int> awaitingPress_;  // shown layouts of the layer that wait for a press
  bool awaiting_ = false;
  std::string button_;
  ProgressBar* bar_ = nullptr;
  bool drawn_ = false;  // the bar is on the terminal now
};

}  // namespace

HeadlessUiLayer::HeadlessUiLayer(std::FILE* terminal)
    : terminal_(terminal && isatty(fileno(terminal)) == 1 ? ConsoleStream::For(terminal)
                                                          : nullptr) {}

UiLayout& HeadlessUiLayer::LoadImpl(std::string_view name, SceneObject& object,
                                    SceneObject& parent) {
  const auto* blueprint = std::find_if(std::begin(kBlueprints), std::end(kBlueprints),
                                       [&](const Blueprint& b) { return b.layout == name; });
  if (blueprint == std::end(kBlueprints)) {
    throw LayoutError("no layout named " + std::string(name));
  }
  return object.AddComponent<HeadlessLayout>(*blueprint, parent, terminal_, awaitingPress_);
}

}  // namespace merolin::platform
