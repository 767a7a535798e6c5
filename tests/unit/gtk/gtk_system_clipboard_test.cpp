#include "platform/gtk/gtk_system_clipboard.h"

#include <gtest/gtest.h>
#include <gtk/gtk.h>

#include <memory>
#include <string>

#include "bridge/dispatcher.h"
#include "support/recording_web_view.h"

namespace {

using merolin::platform::Clipboard;
using merolin::platform::GtkSystemClipboard;
using merolin::testing::RecordingWebView;

std::string TextOf(GtkClipboard* clipboard) {
  gchar* text = gtk_clipboard_wait_for_text(clipboard);
  std::string result = text ? text : "";
  g_free(text);
  return result;
}

// Another application on the same display: a connection of its own, so the
// text travels through the display server as it does between programs.
class GtkSystemClipboardTest : public ::testing::Test {
 protected:
  void SetUp() override {
    other_ = gdk_display_open(gdk_display_get_name(gdk_display_get_default()));
    ASSERT_NE(other_, nullptr);
    Clipboard::Install(std::make_unique<GtkSystemClipboard>());
    view_.Init({.message = [this](const std::string& msg) {
      merolin::bridge::Dispatcher().Dispatch(&view_, msg);
    }});
  }

  void TearDown() override {
    Clipboard::Install(nullptr);
    if (other_) gdk_display_close(other_);
  }

  GtkClipboard* OthersClipboard() {
    return gtk_clipboard_get_for_display(other_, GDK_SELECTION_CLIPBOARD);
  }

  GdkDisplay* other_ = nullptr;
  RecordingWebView view_;
};

TEST_F(GtkSystemClipboardTest, TextCopiedElsewhereReachesThePageOnceAndIsCleared) {
  gtk_clipboard_set_text(OthersClipboard(), "copied \"elsewhere\" é 漢字", -1);
  view_.PagePosts(R"({"method":"NativeGetClipBoard","id":1})");
  view_.PagePosts(R"({"method":"NativeGetClipBoard","id":2})");
  ASSERT_EQ(view_.scripts().size(), 2u);
  EXPECT_EQ(view_.scripts()[0],
            R"(window.NativeGetClipBoard1("{\"text\":\"copied \\\"elsewhere\\\" é 漢字\"}"))");
  EXPECT_EQ(view_.scripts()[1], R"(window.NativeGetClipBoard2("{\"text\":\"\"}"))");
  // The other application pastes nothing now.
  EXPECT_EQ(TextOf(OthersClipboard()), "");
  EXPECT_EQ(Clipboard::GetText(), "");
}

}  // namespace
