#pragma once

#include <memory>
#include <stdexcept>
#include <string_view>
#include <vector>

#include "platform/runtime/scene_object.h"
#include "platform/ui/ui_layout.h"

namespace merolin::platform {

// A layout that does not exist, or that could not be built.
class LayoutError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// The UI of the start-up screens: layouts loaded by name ("LoadingPanel",
// "NetworkCheck") under a root canvas. The public operations hold the rules
// every backend shares; a backend (headless, or a desktop toolkit reading its
// layout files) implements only LoadImpl. Main thread only.
class UiLayer {
 public:
  UiLayer() = default;
  UiLayer(const UiLayer&) = delete;
  UiLayer& operator=(const UiLayer&) = delete;
  virtual ~UiLayer();

  // The layer in use: the headless one until another is installed.
  static UiLayer& Current();
  // Replaces the current layer. Meant for start-up, before anything is
  // loaded: layouts of the layer replaced stay on screen but can no longer be
  // pressed through PressButton.
  static void Install(std::unique_ptr<UiLayer> layer);

  // Instantiates the layout `name` on a new scene object of that name, placed
  // under `parent`, and shows it. Throws LayoutError when the backend has no
  // such layout, std::invalid_argument without a parent.
  UiLayout& Load(std::string_view name, SceneObject* parent);

  // Presses the button `buttonName` of the newest live, visible layout that
  // has one, as a click would: the headless player's console drives the
  // network check's "retryButton" with it. False when no such layout has
  // that button.
  bool PressButton(std::string_view buttonName);

 protected:
  // Adds the backend's layout component for `name` to `object` and returns
  // it, or throws LayoutError.
  virtual UiLayout& LoadImpl(std::string_view name, SceneObject& object, SceneObject& parent) = 0;

 private:
  friend class UiLayout;

  std::vector<UiLayout*> live_;  // in the order loaded
};

}  // namespace merolin::platform
