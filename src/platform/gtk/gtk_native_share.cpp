#include "platform/gtk/gtk_native_share.h"

#include <gtk/gtk.h>

#include <string>
#include <utility>

#include "platform/log/app_log.h"

namespace merolin::platform {
namespace {

enum Response : gint { kSave = 1, kCopy = 2 };

// What one shown sheet needs until it closes; owned by its dialog.
struct Sheet {
  INativeShare::ShareResultCallback callback;
  std::string file;
  GtkWidget* dialog = nullptr;

  // Once: the dialog goes right after.
  void Finish(INativeShare::ShareResult result, const std::string& target) {
    auto done = std::move(callback);
    callback = nullptr;
    gtk_widget_destroy(dialog);
    if (done) done(result, target);
  }
};

std::string PicturesFolder() {
  const char* pictures = g_get_user_special_dir(G_USER_DIRECTORY_PICTURES);
  return pictures ? pictures : g_get_home_dir();
}

bool CopyFile(const std::string& from, const std::string& to) {
  GFile* source = g_file_new_for_path(from.c_str());
  GFile* target = g_file_new_for_path(to.c_str());
  GError* error = nullptr;
  const bool copied =
      g_file_copy(source, target, G_FILE_COPY_OVERWRITE, nullptr, nullptr, nullptr, &error);
  if (!copied) {
    AppLog::Error("Share: could not save the picture to " + to + ": " + error->message);
    g_error_free(error);
  }
  g_object_unref(source);
  g_object_unref(target);
  return copied;
}

void OnSaveResponse(GtkDialog* chooser, gint response, gpointer data) {
  auto* sheet = static_cast<Sheet*>(data);
  std::string target;
  if (response == GTK_RESPONSE_ACCEPT) {
    if (gchar* name = gtk_file_chooser_get_filename(GTK_FILE_CHOOSER(chooser))) {
      target = name;
      g_free(name);
    }
  }
  gtk_widget_destroy(GTK_WIDGET(chooser));
  // Cancelled or not saved: back to the sheet, which stays open.
  if (!target.empty() && CopyFile(sheet->file, target)) {
    sheet->Finish(INativeShare::ShareResult::Shared, "file");
  }
}

void ShowSaveChooser(Sheet& sheet) {
  GtkWidget* chooser = gtk_file_chooser_dialog_new(
      "Save picture", GTK_WINDOW(sheet.dialog), GTK_FILE_CHOOSER_ACTION_SAVE, "_Cancel",
      GTK_RESPONSE_CANCEL, "_Save", GTK_RESPONSE_ACCEPT, nullptr);
  gtk_window_set_modal(GTK_WINDOW(chooser), TRUE);
  gtk_window_set_destroy_with_parent(GTK_WINDOW(chooser), TRUE);
  gtk_file_chooser_set_do_overwrite_confirmation(GTK_FILE_CHOOSER(chooser), TRUE);
  gtk_file_chooser_set_current_folder(GTK_FILE_CHOOSER(chooser), PicturesFolder().c_str());
  gchar* name = g_path_get_basename(sheet.file.c_str());
  gtk_file_chooser_set_current_name(GTK_FILE_CHOOSER(chooser), name);
  g_free(name);
  g_signal_connect(chooser, "response", G_CALLBACK(OnSaveResponse), &sheet);
  gtk_widget_show(chooser);
}

bool CopyToClipboard(const std::string& file) {
  GError* error = nullptr;
  GdkPixbuf* picture = gdk_pixbuf_new_from_file(file.c_str(), &error);
  if (!picture) {
    AppLog::Error("Share: could not read the picture " + file + ": " + error->message);
    g_error_free(error);
    return false;
  }
  gtk_clipboard_set_image(
      gtk_clipboard_get_for_display(gdk_display_get_default(), GDK_SELECTION_CLIPBOARD), picture);
  g_object_unref(picture);
  return true;
}

void OnSheetResponse(GtkDialog*, gint response, gpointer data) {
  auto* sheet = static_cast<Sheet*>(data);
  switch (response) {
    case kSave:
      ShowSaveChooser(*sheet);
      return;
    case kCopy:
      if (CopyToClipboard(sheet->file))
        sheet->Finish(INativeShare::ShareResult::Shared, "clipboard");
      return;
    default:
      sheet->Finish(INativeShare::ShareResult::NotShared, "");
  }
}

// A sheet whose window went without a choice still answers, once.
void OnSheetDestroyed(GtkWidget*, gpointer data) {
  auto* sheet = static_cast<Sheet*>(data);
  if (auto done = std::move(sheet->callback)) done(INativeShare::ShareResult::NotShared, "");
}

void ForgetSheet(gpointer data, GClosure*) { delete static_cast<Sheet*>(data); }

// The picture at a size that fits the sheet, or nothing when it cannot be read.
GtkWidget* Preview(const std::string& file) {
  GdkPixbuf* picture = gdk_pixbuf_new_from_file_at_scale(file.c_str(), 360, 480, TRUE, nullptr);
  if (!picture) return nullptr;
  GtkWidget* image = gtk_image_new_from_pixbuf(picture);
  g_object_unref(picture);
  return image;
}

}  // namespace

void GtkNativeShare::ShareImpl() {
  if (files.empty()) {
    AppLog::Warning("Share Error: attempting to share nothing!");
    return;
  }
  auto* sheet = new Sheet{callback, files.front()};
  sheet->dialog = gtk_dialog_new_with_buttons(
      title.empty() ? "Share" : title.c_str(), parent_,
      static_cast<GtkDialogFlags>(GTK_DIALOG_MODAL | GTK_DIALOG_DESTROY_WITH_PARENT), "_Close",
      GTK_RESPONSE_CLOSE, "Copy", kCopy, "Save…", kSave, nullptr);
  GtkWidget* content = gtk_dialog_get_content_area(GTK_DIALOG(sheet->dialog));
  if (GtkWidget* preview = Preview(sheet->file)) gtk_container_add(GTK_CONTAINER(content), preview);
  if (const auto words = CombineURLWithText(); !words.empty()) {
    gtk_container_add(GTK_CONTAINER(content), gtk_label_new(words.c_str()));
  }
  g_signal_connect(sheet->dialog, "response", G_CALLBACK(OnSheetResponse), sheet);
  // The sheet lives as long as its dialog, whichever way that goes.
  g_signal_connect_data(sheet->dialog, "destroy", G_CALLBACK(OnSheetDestroyed), sheet, ForgetSheet,
                        GConnectFlags{});
  gtk_widget_show_all(sheet->dialog);
}

}  // namespace merolin::platform
