/*
 * Keeps one process-wide layer and the list of layouts it has loaded. Load puts a backend's layout
 * on a fresh scene object and appends it to live_, and PressButton searches that list from its
 * end. A layout takes itself off the list when it retires, so the two classes share live_ and the
 * layer_ back pointer.
 */
#include "platform/ui/ui_layer.h"

#include <string>

#include "platform/runtime/runtime.h"
#include "platform/ui/headless_ui_layer.h"

namespace merolin::platform {
namespace {

std::unique_ptr<UiLayer>& CurrentLayer() {
  static std::unique_ptr<UiLayer> layer;
  return layer;
}

}  // namespace

UiLayer::~UiLayer() {
  // Layouts can outlive their layer; with a null layer_ they skip the list when they retire
  // instead of reaching into a destroyed one.
  for (auto* layout : live_) layout->layer_ = nullptr;
}

UiLayer& UiLayer::Current() {
  auto& layer = CurrentLayer();
  if (!layer) layer = std::make_unique<HeadlessUiLayer>();
  return *layer;
}

void UiLayer::Install(std::unique_ptr<UiLayer> layer) { CurrentLayer() = std::move(layer); }

UiLayout& UiLayer::Load(std::string_view name, SceneObject* parent) {
  if (!parent) throw std::invalid_argument("layout " + std::string(name) + " needs a parent");
  auto& object = parent->runtime().CreateSceneObject(std::string(name));
  try {
    UiLayout& layout = LoadImpl(name, object, *parent);
    layout.layer_ = this;
    live_.push_back(&layout);
    return layout;
  } catch (...) {
    // LoadImpl may throw after the object exists, and without this an empty object would be left
    // behind.
    parent->runtime().Destroy(object);
    throw;
  }
}

bool UiLayer::PressButton(std::string_view buttonName) {
  for (auto it = live_.rbegin(); it != live_.rend(); ++it) {
    if (!(*it)->visible()) continue;
    // Returns straight after the press, because a listener may destroy or load layouts and so
    // change live_ under the iterator.
    if (auto* button = (*it)->FindButton(buttonName)) return button->Press();
  }
  return false;
}

}  // namespace merolin::platform
