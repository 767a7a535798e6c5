#include "platform/gtk/gtk_native_popup.h"

#include <gtest/gtest.h>
#include <gtk/gtk.h>

#include <optional>
#include <string>
#include <vector>

namespace {

using merolin::platform::ComfirmResult;
using merolin::platform::GtkNativePopup;

// The dialogs currently open over `parent`.
std::vector<GtkDialog*> DialogsOver(GtkWindow* parent) {
  std::vector<GtkDialog*> dialogs;
  GList* toplevels = gtk_window_list_toplevels();
  for (GList* item = toplevels; item; item = item->next) {
    auto* window = GTK_WINDOW(item->data);
    if (GTK_IS_DIALOG(window) && gtk_window_get_transient_for(window) == parent) {
      dialogs.push_back(GTK_DIALOG(window));
    }
  }
  g_list_free(toplevels);
  return dialogs;
}

std::string ButtonLabel(GtkDialog* dialog, gint response) {
  GtkWidget* button = gtk_dialog_get_widget_for_response(dialog, response);
  return button ? gtk_button_get_label(GTK_BUTTON(button)) : "";
}

TEST(GtkNativePopupTest, EachWayOfClosingAnswersOnceAndTakesTheDialogAway) {
  GtkWidget* parent = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  GtkNativePopup popup(GTK_WINDOW(parent));
  const std::pair<gint, ComfirmResult> cases[] = {
      {GTK_RESPONSE_ACCEPT, ComfirmResult::Positive},
      {GTK_RESPONSE_REJECT, ComfirmResult::Negative},
      {GTK_RESPONSE_DELETE_EVENT, ComfirmResult::Cancel},
  };
  for (auto [response, expected] : cases) {
    SCOPED_TRACE(response);
    std::vector<ComfirmResult> answers;
    popup.ShowConfirm("提示", "leave?", "确认", "再用用",
                      [&](ComfirmResult result) { answers.push_back(result); });
    auto dialogs = DialogsOver(GTK_WINDOW(parent));
    ASSERT_EQ(dialogs.size(), 1u);
    EXPECT_EQ(ButtonLabel(dialogs[0], GTK_RESPONSE_ACCEPT), "确认");
    EXPECT_EQ(ButtonLabel(dialogs[0], GTK_RESPONSE_REJECT), "再用用");
    EXPECT_TRUE(gtk_window_get_modal(GTK_WINDOW(dialogs[0])));
    gtk_dialog_response(dialogs[0], response);
    EXPECT_EQ(answers, std::vector<ComfirmResult>{expected});
    EXPECT_TRUE(DialogsOver(GTK_WINDOW(parent)).empty());
  }
  gtk_widget_destroy(parent);
}

TEST(GtkNativePopupTest, DialogGoneWithItsWindowNeverAnswers) {
  GtkWidget* parent = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  std::optional<ComfirmResult> answer;
  GtkNativePopup(GTK_WINDOW(parent)).ShowConfirm("t", "m", "yes", "no", [&](ComfirmResult result) {
    answer = result;
  });
  gtk_widget_destroy(parent);
  EXPECT_FALSE(answer.has_value());
}

}  // namespace
