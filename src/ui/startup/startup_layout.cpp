/*
 * Loads a named layout and attaches one rotating component per spinner to the layout's own scene
 * object, before the caller sees it.
 */
#include "ui/startup/startup_layout.h"

#include "ui/startup/rotation_component.h"

namespace merolin::ui {

platform::UiLayout& LoadStartupLayout(std::string_view name, platform::SceneObject* parent) {
  auto& layout = platform::UiLayer::Current().Load(name, parent);
  for (auto* spinner : layout.spinners()) {
    layout.sceneObject().AddComponent<RotationComponent>(*spinner);
  }
  return layout;
}

}  // namespace merolin::ui
