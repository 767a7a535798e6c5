#include "platform/gtk/gtk_ui_layer.h"

#include <gtk/gtk.h>

#include <string>
#include <system_error>

#include "platform/log/app_log.h"

namespace merolin::platform {
namespace {

// While a layout is up it covers the window, and the web view beneath is
// left unmapped (its visibility setting untouched): the engine then neither
// paints a page nobody sees nor stalls the frame loop for seconds while the
// layout animates over it. Pages load and run all the same.
void UpdateCover(GtkWidget* overlay) {
  GtkWidget* beneath = gtk_bin_get_child(GTK_BIN(overlay));
  if (!beneath) return;
  bool covered = false;
  GList* children = gtk_container_get_children(GTK_CONTAINER(overlay));
  for (GList* child = children; child; child = child->next) {
    if (child->data != beneath && gtk_widget_get_visible(GTK_WIDGET(child->data))) covered = true;
  }
  g_list_free(children);
  gtk_widget_set_child_visible(beneath, !covered);
}

void OnOverlayChanged(GtkContainer* overlay, GtkWidget*, gpointer) {
  UpdateCover(GTK_WIDGET(overlay));
}

class GtkLayout final : public UiLayout {
 public:
  GtkLayout(std::string name, SceneObject& parent, GtkBuilder* builder, GtkWidget* overlay,
            GtkCssProvider* spinnerStyle)
      : UiLayout(std::move(name), parent), builder_(builder), overlay_(overlay) {
    root_ = GTK_WIDGET(gtk_builder_get_object(builder_, "root"));
    bar_ = Object<GtkProgressBar>("slider", GTK_TYPE_PROGRESS_BAR);
    if (bar_) AddProgressBar("slider");
    spinner_ = Object<GtkSpinner>("spinner", GTK_TYPE_SPINNER);
    if (spinner_) {
      if (spinnerStyle) {
        gtk_style_context_add_provider(gtk_widget_get_style_context(GTK_WIDGET(spinner_)),
                                       GTK_STYLE_PROVIDER(spinnerStyle),
                                       GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
      }
      AddSpinner("spinner");
      gtk_spinner_start(spinner_);
    }
    status_ = Object<GtkLabel>("status", GTK_TYPE_LABEL);
    if (status_) AddLabel("status");
    if (auto* button = Object<GtkButton>("retryButton", GTK_TYPE_BUTTON)) {
      AddButton("retryButton");
      g_signal_connect(button, "clicked", G_CALLBACK(&GtkLayout::OnClicked), this);
    }
    gtk_overlay_add_overlay(GTK_OVERLAY(overlay_), root_);
    gtk_widget_show_all(root_);
    UpdateCover(overlay_);
  }

  ~GtkLayout() override { g_object_unref(builder_); }

 protected:
  void SetVisibleImpl(bool visible) override {
    gtk_widget_set_visible(root_, visible);
    UpdateCover(overlay_);
  }
  void ShowValueImpl(const ProgressBar& bar) override {
    if (bar_) gtk_progress_bar_set_fraction(bar_, bar.value());
  }
  // The toolkit's spinner turns by itself.
  void ShowAngleImpl(const Spinner&) override {}
  void ShowTextImpl(const Label& label) override {
    if (status_) gtk_label_set_text(status_, label.text().c_str());
  }
  void DestroyImpl() override {
    // The builder's reference keeps the widgets until the layout goes.
    gtk_container_remove(GTK_CONTAINER(overlay_), root_);
    UpdateCover(overlay_);
  }

 private:
  template <class Widget>
  Widget* Object(const char* id, GType type) {
    GObject* object = gtk_builder_get_object(builder_, id);
    return object && G_TYPE_CHECK_INSTANCE_TYPE(object, type) ? reinterpret_cast<Widget*>(object)
                                                              : nullptr;
  }

  static void OnClicked(GtkButton*, gpointer self) {
    if (auto* button = static_cast<GtkLayout*>(self)->FindButton("retryButton")) button->Press();
  }

  GtkBuilder* builder_;
  GtkWidget* overlay_;
  GtkWidget* root_ = nullptr;
  GtkProgressBar* bar_ = nullptr;
  GtkSpinner* spinner_ = nullptr;
  GtkLabel* status_ = nullptr;
};

}  // namespace

GtkUiLayer::GtkUiLayer(GtkWidget* overlay, std::filesystem::path layoutDir)
    : overlay_(overlay), layoutDir_(std::move(layoutDir)) {
  // The web view may arrive after the first layout.
  g_signal_connect_after(overlay_, "add", G_CALLBACK(OnOverlayChanged), nullptr);
  // Without the file, or with one the toolkit cannot read, the theme's
  // spinner turns instead.
  auto style = layoutDir_ / "startup.css";
  std::error_code missing;
  if (!std::filesystem::exists(style, missing)) return;
  spinnerStyle_ = gtk_css_provider_new();
  GError* error = nullptr;
  if (!gtk_css_provider_load_from_path(spinnerStyle_, style.c_str(), &error)) {
    AppLog::Warning("the start-up style " + style.string() +
                    " cannot be read: " + (error ? error->message : "unknown error"));
    g_clear_error(&error);
    g_clear_object(&spinnerStyle_);
  }
}

GtkUiLayer::~GtkUiLayer() { g_clear_object(&spinnerStyle_); }

UiLayout& GtkUiLayer::LoadImpl(std::string_view name, SceneObject& object, SceneObject& parent) {
  auto file = layoutDir_ / (std::string(name) + ".ui");
  GtkBuilder* builder = gtk_builder_new();
  GError* error = nullptr;
  if (!gtk_builder_add_from_file(builder, file.c_str(), &error)) {
    std::string reason = error ? error->message : "unknown error";
    g_clear_error(&error);
    g_object_unref(builder);
    throw LayoutError("layout " + std::string(name) + " cannot be read from " + file.string() +
                      ": " + reason);
  }
  GObject* root = gtk_builder_get_object(builder, "root");
  if (!root || !GTK_IS_WIDGET(root)) {
    g_object_unref(builder);
    throw LayoutError("layout " + std::string(name) + " has no widget \"root\" in " +
                      file.string());
  }
  return object.AddComponent<GtkLayout>(std::string(name), parent, builder, overlay_,
                                        spinnerStyle_);
}

}  // namespace merolin::platform
