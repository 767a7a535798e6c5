#include "platform/gtk/gtk_ui_layer.h"

#include <gtest/gtest.h>
#include <gtk/gtk.h>

#include <fstream>
#include <string>

#include "platform/runtime/runtime.h"
#include "platform/ui/ui_layout.h"

namespace {

using merolin::platform::GtkUiLayer;
using merolin::platform::Runtime;

// Whether a label somewhere under `widget` shows `text`.
bool ShowsText(GtkWidget* widget, const char* text) {
  if (GTK_IS_LABEL(widget) && std::string(gtk_label_get_text(GTK_LABEL(widget))) == text) {
    return true;
  }
  if (!GTK_IS_CONTAINER(widget)) return false;
  GList* children = gtk_container_get_children(GTK_CONTAINER(widget));
  bool found = false;
  for (GList* child = children; child && !found; child = child->next) {
    found = ShowsText(GTK_WIDGET(child->data), text);
  }
  g_list_free(children);
  return found;
}

// Whether a library whose file name holds `name` is mapped into this process.
bool Mapped(const std::string& name) {
  std::ifstream maps("/proc/self/maps");
  for (std::string line; std::getline(maps, line);) {
    if (line.find(name) != std::string::npos) return true;
  }
  return false;
}

// The spinner is drawn while the start-up waits; what drawing it loads stays
// in the process for as long as it runs.
TEST(GtkUiLayerTest, TheSpinnerIsDrawnWithoutAnSvgRenderer) {
  constexpr const char* kSvgLoader = "libpixbufloader-svg";
  if (Mapped(kSvgLoader)) GTEST_SKIP() << "an earlier test of this process drew an SVG";
  Runtime runtime;
  GtkWidget* window = gtk_offscreen_window_new();
  GtkWidget* overlay = gtk_overlay_new();
  gtk_container_add(GTK_CONTAINER(window), overlay);
  GtkUiLayer layer(overlay, MEROLIN_UI_DIR);
  auto& parent = runtime.CreateSceneObject("Canvas");
  layer.Load("LoadingPanel", &parent);
  gtk_widget_show_all(window);
  cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, 640, 480);
  cairo_t* cr = cairo_create(surface);
  gtk_widget_draw(window, cr);
  cairo_destroy(cr);
  cairo_surface_destroy(surface);
  EXPECT_FALSE(Mapped(kSvgLoader));
  gtk_widget_destroy(window);
}

// The layouts among the built-in files, as the player lays them out.
TEST(GtkUiLayerTest, LayoutsCoverTheWebViewWhileTheyAreShown) {
  Runtime runtime;
  GtkWidget* overlay = gtk_overlay_new();
  g_object_ref_sink(overlay);
  GtkUiLayer layer(overlay, MEROLIN_UI_DIR);
  auto& parent = runtime.CreateSceneObject("Canvas");

  auto& loading = layer.Load("LoadingPanel", &parent);
  // The web view arrives after the first layout, as at start-up.
  GtkWidget* view = gtk_label_new("page");
  gtk_container_add(GTK_CONTAINER(overlay), view);
  EXPECT_FALSE(gtk_widget_get_child_visible(view));

  // The loading screen can say why the start-up stopped.
  auto* status = loading.FindLabel("status");
  ASSERT_NE(status, nullptr);
  status->SetText("The app could not start: no disk");
  EXPECT_TRUE(ShowsText(overlay, "The app could not start: no disk"));

  auto& check = layer.Load("NetworkCheck", &parent);
  loading.SetVisible(false);
  EXPECT_FALSE(gtk_widget_get_child_visible(view));
  check.Destroy();
  EXPECT_TRUE(gtk_widget_get_child_visible(view));
  loading.SetVisible(true);
  EXPECT_FALSE(gtk_widget_get_child_visible(view));
  loading.Destroy();
  EXPECT_TRUE(gtk_widget_get_child_visible(view));
  g_object_unref(overlay);
}

}  // namespace
