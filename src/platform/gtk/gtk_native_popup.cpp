#include "platform/gtk/gtk_native_popup.h"

#include <gtk/gtk.h>

#include <utility>

namespace merolin::platform {
namespace {

using Answer = std::function<void(ComfirmResult)>;

void OnResponse(GtkDialog* dialog, gint response, gpointer data) {
  // The handler's data goes with the dialog; the answer is taken first.
  Answer answer = std::move(*static_cast<Answer*>(data));
  gtk_widget_destroy(GTK_WIDGET(dialog));
  switch (response) {
    case GTK_RESPONSE_ACCEPT:
      answer(ComfirmResult::Positive);
      return;
    case GTK_RESPONSE_REJECT:
      answer(ComfirmResult::Negative);
      return;
    default:
      answer(ComfirmResult::Cancel);
  }
}

void ForgetAnswer(gpointer data, GClosure*) { delete static_cast<Answer*>(data); }

}  // namespace

void GtkNativePopup::ShowConfirm(const std::string& title, const std::string& message,
                                 const std::string& yes, const std::string& no,
                                 std::function<void(ComfirmResult)> onButtonClick) {
  GtkWidget* dialog = gtk_message_dialog_new(
      parent_, static_cast<GtkDialogFlags>(GTK_DIALOG_MODAL | GTK_DIALOG_DESTROY_WITH_PARENT),
      GTK_MESSAGE_QUESTION, GTK_BUTTONS_NONE, "%s", title.c_str());
  gtk_message_dialog_format_secondary_text(GTK_MESSAGE_DIALOG(dialog), "%s", message.c_str());
  gtk_dialog_add_buttons(GTK_DIALOG(dialog), no.c_str(), GTK_RESPONSE_REJECT, yes.c_str(),
                         GTK_RESPONSE_ACCEPT, nullptr);
  gtk_dialog_set_default_response(GTK_DIALOG(dialog), GTK_RESPONSE_REJECT);
  // Exactly one response reaches the handler: a choice, Escape or the
  // window's close button (GTK_RESPONSE_DELETE_EVENT).
  g_signal_connect_data(dialog, "response", G_CALLBACK(OnResponse),
                        new Answer(std::move(onButtonClick)), ForgetAnswer, GConnectFlags{});
  gtk_widget_show(dialog);
}

}  // namespace merolin::platform
