#pragma once

#include <filesystem>

#include "platform/ui/ui_layer.h"

typedef struct _GtkWidget GtkWidget;
typedef struct _GtkCssProvider GtkCssProvider;

namespace merolin::platform {

// The start-up screens of the desktop player: each layout is a GtkBuilder
// file "<name>.ui" in `layoutDir`, whose widget "root" is laid over the web
// view in `overlay` (a GtkOverlay). The elements are the builder objects
// "slider" (a GtkProgressBar), "spinner" (a GtkSpinner, which turns by
// itself, styled by "startup.css" in `layoutDir` where that file is) and
// "retryButton" (a GtkButton), where present. A layout covers
// the window while it is shown; the overlay's own child beneath (the web
// view) is not drawn meanwhile.
class GtkUiLayer final : public UiLayer {
 public:
  GtkUiLayer(GtkWidget* overlay, std::filesystem::path layoutDir);
  ~GtkUiLayer() override;

 protected:
  UiLayout& LoadImpl(std::string_view name, SceneObject& object, SceneObject& parent) override;

 private:
  GtkWidget* overlay_;
  std::filesystem::path layoutDir_;
  GtkCssProvider* spinnerStyle_ = nullptr;
};

}  // namespace merolin::platform
