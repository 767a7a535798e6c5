#pragma once

#include <string>
#include <string_view>

#include "platform/runtime/scene_object.h"
#include "platform/ui/ui_layer.h"

namespace merolin::ui {

// Loads a start-up screen from the current UI layer, its spinners turning.
platform::UiLayout& LoadStartupLayout(std::string_view name, platform::SceneObject* parent);

// `element` as found in `layout`. A layout without it is unusable: it is
// destroyed and LayoutError names what was missing.
template <class Element>
Element& Require(platform::UiLayout& layout, Element* element, std::string_view elementName) {
  if (element) return *element;
  layout.Destroy();
  throw platform::LayoutError("layout " + layout.name() + " has no " + std::string(elementName));
}

}  // namespace merolin::ui
