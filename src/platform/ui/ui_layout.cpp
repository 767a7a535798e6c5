/*
 * Holds the state of a layout and its elements and passes changes on to the backend's hooks. Each
 * setter normalises its input, drops a value equal to the stored one, stores the rest, and calls
 * the hook only while the layout is live. Destroy and the scene object's own destruction both go
 * through Retire, which lets the backend's teardown run once whichever comes first.
 */
#include "platform/ui/ui_layout.h"

#include <algorithm>
#include <cmath>

#include "platform/runtime/runtime.h"
#include "platform/ui/ui_layer.h"

namespace merolin::platform {
namespace {

template <class Element>
Element* FindByName(const std::vector<std::unique_ptr<Element>>& elements, std::string_view name) {
  // With duplicate names the element added first wins.
  for (const auto& element : elements) {
    if (element->name() == name) return element.get();
  }
  return nullptr;
}

template <class Element>
Element& Append(std::vector<std::unique_ptr<Element>>& elements, std::unique_ptr<Element> element) {
  // The vector holds pointers, so the reference returned stays valid when later additions make it
  // grow.
  elements.push_back(std::move(element));
  return *elements.back();
}

}  // namespace

void ProgressBar::SetValue(float value) {
  value = std::clamp(value, kMinValue, kMaxValue);
  // Compared after clamping: on a full bar, 1.2 becomes 1 and the backend hears nothing.
  if (value == value_) return;
  value_ = value;
  if (layout().live()) layout().ShowValueImpl(*this);
}

void Spinner::SetAngle(float degrees) {
  // fmod keeps the sign, so 725 gives 5 but -90 stays -90 and needs the turn added below to become
  // 270.
  degrees = std::fmod(degrees, 360.0f);
  if (degrees < 0) degrees += 360.0f;
  // A tiny negative angle rounds up to 360 itself.
  if (degrees >= 360.0f) degrees = 0;
  if (degrees == angle_) return;
  angle_ = degrees;
  if (layout().live()) layout().ShowAngleImpl(*this);
}

void Label::SetText(std::string text) {
  if (text == text_) return;
  text_ = std::move(text);
  if (layout().live()) layout().ShowTextImpl(*this);
}

void Button::AddPressListener(std::function<void()> listener) {
  listeners_.push_back(std::move(listener));
}

bool Button::Press() {
  if (!layout().live() || !layout().visible()) return false;
  // A listener may add listeners; they hear the next press.
  auto listeners = listeners_;
  // Whether the layout is live was checked once, before the loop; if one listener destroys the
  // layout, the remaining ones still run.
  for (const auto& listener : listeners) listener();
  return true;
}

void UiLayout::SetVisible(bool visible) {
  if (visible == visible_) return;
  // Stored even when the layout is no longer live; only the backend call is held back.
  visible_ = visible;
  if (live_) SetVisibleImpl(visible);
}

void UiLayout::Destroy() {
  // The runtime's later OnDestroy finds the layout already retired and does nothing more.
  if (Retire()) sceneObject().runtime().Destroy(sceneObject());
}

void UiLayout::OnDestroy() { Retire(); }

bool UiLayout::Retire() {
  if (!live_) return false;
  // Cleared before DestroyImpl, so a Destroy or a setter called from inside that hook no longer
  // reaches the backend.
  live_ = false;
  if (layer_) std::erase(layer_->live_, this);
  DestroyImpl();
  return true;
}

ProgressBar* UiLayout::FindProgressBar(std::string_view name) const {
  return FindByName(bars_, name);
}

Button* UiLayout::FindButton(std::string_view name) const { return FindByName(buttons_, name); }

Label* UiLayout::FindLabel(std::string_view name) const { return FindByName(labels_, name); }

std::vector<Spinner*> UiLayout::spinners() const {
  std::vector<Spinner*> all;
  for (const auto& spinner : spinners_) all.push_back(spinner.get());
  return all;
}

ProgressBar& UiLayout::AddProgressBar(std::string name) {
  // The element constructors are private with UiLayout as friend, which rules out std::make_unique
  // here and in the methods below.
  return Append(bars_, std::unique_ptr<ProgressBar>(new ProgressBar(*this, std::move(name))));
}

Button& UiLayout::AddButton(std::string name) {
  return Append(buttons_, std::unique_ptr<Button>(new Button(*this, std::move(name))));
}

Spinner& UiLayout::AddSpinner(std::string name) {
  return Append(spinners_, std::unique_ptr<Spinner>(new Spinner(*this, std::move(name))));
}

Label& UiLayout::AddLabel(std::string name) {
  return Append(labels_, std::unique_ptr<Label>(new Label(*this, std::move(name))));
}

}  // namespace merolin::platform
