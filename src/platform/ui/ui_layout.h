#pragma once

#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/runtime/component.h"

namespace merolin::platform {

class UiLayer;
class UiLayout;

// A named part of a layout, alive as long as the layout's scene object.
class UiElement {
 public:
  UiElement(const UiElement&) = delete;
  UiElement& operator=(const UiElement&) = delete;

  const std::string& name() const { return name_; }
  UiLayout& layout() const { return layout_; }

 protected:
  UiElement(UiLayout& layout, std::string name) : layout_(layout), name_(std::move(name)) {}
  ~UiElement() = default;

 private:
  UiLayout& layout_;
  std::string name_;
};

// A horizontal bar whose range is 0 to 1.
class ProgressBar final : public UiElement {
 public:
  static constexpr float kMinValue = 0;
  static constexpr float kMaxValue = 1;

  float value() const { return value_; }
  // Clamped to the range, as a slider would.
  void SetValue(float value);

 private:
  friend class UiLayout;
  ProgressBar(UiLayout& layout, std::string name) : UiElement(layout, std::move(name)) {}

  float value_ = kMinValue;
};

// Something that turns in the plane of the screen.
class Spinner final : public UiElement {
 public:
  // Degrees about the view axis, within [0, 360).
  float angle() const { return angle_; }
  // Any angle; kept reduced so a spinner turning for hours keeps its precision.
  void SetAngle(float degrees);

 private:
  friend class UiLayout;
  Spinner(UiLayout& layout, std::string name) : UiElement(layout, std::move(name)) {}

  float angle_ = 0;
};

// A line of text.
class Label final : public UiElement {
 public:
  const std::string& text() const { return text_; }
  void SetText(std::string text);

 private:
  friend class UiLayout;
  Label(UiLayout& layout, std::string name) : UiElement(layout, std::move(name)) {}

  std::string text_;
};

class Button final : public UiElement {
 public:
  // Called on the main thread for every press, in the order added.
  void AddPressListener(std::function<void()> listener);
  // A click of the backend or a scripted press. Only a live, visible layout
  // takes presses; false when this one did not.
  bool Press();

 private:
  friend class UiLayout;
  Button(UiLayout& layout, std::string name) : UiElement(layout, std::move(name)) {}

  std::vector<std::function<void()>> listeners_;
};

// One instantiated layout, as a component of its own scene object: the
// components that drive it (a panel, a spinner's rotation) sit beside it and
// go with it. Created by UiLayer::Load, visible. The public operations hold
// the rules every backend shares: the range of a bar, that nothing reaches the
// backend once the layout is destroyed; a backend implements only the
// protected hooks and declares the layout's elements while it builds it.
// Main thread only.
class UiLayout : public Component {
 public:
  // The name the layout was loaded by.
  const std::string& name() const { return name_; }
  // The canvas it was placed under.
  SceneObject& parent() const { return parent_; }

  // False from Destroy on, or once its scene object was destroyed otherwise.
  bool live() const { return live_; }
  bool visible() const { return visible_; }
  void SetVisible(bool visible);
  // Takes the layout off the screen at once; its scene object, with every
  // component on it, goes at the end of the frame. Later calls do nothing.
  void Destroy();

  // The element of that name, or null when the layout has none.
  ProgressBar* FindProgressBar(std::string_view name) const;
  Button* FindButton(std::string_view name) const;
  Label* FindLabel(std::string_view name) const;
  std::vector<Spinner*> spinners() const;

 protected:
  UiLayout(std::string name, SceneObject& parent) : name_(std::move(name)), parent_(parent) {}

  ProgressBar& AddProgressBar(std::string name);
  Button& AddButton(std::string name);
  Spinner& AddSpinner(std::string name);
  Label& AddLabel(std::string name);

  // Called only while the layout is live, and only for a real change.
  virtual void SetVisibleImpl(bool visible) = 0;
  virtual void ShowValueImpl(const ProgressBar& bar) = 0;
  virtual void ShowAngleImpl(const Spinner& spinner) = 0;
  // A backend without text (the terminal's bar) keeps its labels to itself.
  virtual void ShowTextImpl(const Label&) {}
  // Called once, when the layout stops being live.
  virtual void DestroyImpl() = 0;

  void OnDestroy() final;

 private:
  friend class UiLayer;
  friend class ProgressBar;
  friend class Spinner;
  friend class Label;

  // Leaves the layer's list and the backend; true the first time.
  bool Retire();

  std::string name_;
  SceneObject& parent_;
  UiLayer* layer_ = nullptr;
  bool live_ = true;
  bool visible_ = true;
  std::vector<std::unique_ptr<ProgressBar>> bars_;
  std::vector<std::unique_ptr<Button>> buttons_;
  std::vector<std::unique_ptr<Spinner>> spinners_;
  std::vector<std::unique_ptr<Label>> labels_;
};

}  // namespace merolin::platform
