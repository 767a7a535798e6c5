/*
 * Drives the GTK share sheet through real windows and checks what it reports. Each test opens the
 * sheet over a parent window, finds its dialog among the toolkit's toplevels and ends it mostly by
 * emitting a response. Answers arrive through a callback that appends to one list, so their order
 * and number are checked together. Nothing else runs the GTK main loop here, so the tests spin it
 * themselves while the file chooser works in the background.
 */
#include "platform/gtk/gtk_native_share.h"

#include <gtest/gtest.h>
#include <gtk/gtk.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "platform/image/texture.h"
#include "support/scoped_temp_dir.h"

namespace {

using merolin::platform::GtkNativeShare;
using merolin::platform::INativeShare;
using merolin::platform::Texture;
using ShareResult = INativeShare::ShareResult;
namespace fs = std::filesystem;

struct Outcome {
  ShareResult result;
  std::string target;
  friend bool operator==(const Outcome&, const Outcome&) = default;
};

// The dialog open over `parent`, or null unless there is exactly one.
GtkDialog* OpenOver(GtkWindow* parent) {
  std::vector<GtkDialog*> open;
  GList* toplevels = gtk_window_list_toplevels();
  for (GList* item = toplevels; item; item = item->next) {
    if (gtk_window_get_transient_for(GTK_WINDOW(item->data)) == parent)
      open.push_back(GTK_DIALOG(item->data));
  }
  // GTK hands over the list but not the windows in it, so only the links are freed.
  g_list_free(toplevels);
  return open.size() == 1 ? open.front() : nullptr;
}

// The toolkit needs a display before any test runs.
class DisplayEnvironment : public ::testing::Environment {
 public:
  void SetUp() override {
    // Unlike gtk_init, this returns false without a display, which leaves room for a readable
    // message before the exit.
    if (!gtk_init_check(nullptr, nullptr)) {
      std::fprintf(stderr, "no display: run under xvfb-run\n");
      std::exit(1);
    }
  }
};
// The initialiser runs before main, so the environment is registered before the tests start;
// googletest takes ownership of it and deletes it.
const auto* const kDisplay = ::testing::AddGlobalTestEnvironment(new DisplayEnvironment);

// Runs the main loop until `done` holds or a few seconds have passed: the
// chooser reads folders and checks files in the background.
template <class Done>
bool Spin(Done done) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  // `done` is asked once more only while it said no.
  while (!done()) {
    if (std::chrono::steady_clock::now() >= deadline) return false;
    // The iteration must not block, or an idle loop would keep the deadline from being checked;
    // the short sleep stops it from burning a core.
    if (!g_main_context_iteration(nullptr, FALSE)) {
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
  }
  return true;
}

// Owns the window, the sharer and the recorded answers. The destructor body destroys the window
// while share_ and outcomes_ still exist, so an answer given at that moment still has a list to go
// to.
class GtkNativeShareTest : public ::testing::Test {
 protected:
  GtkNativeShareTest() {
    Texture picture(6, 4);
    picture.SetPixel(0, 0, {250, 10, 10, 255});
    const auto bytes = picture.EncodeToPNG();
    // The stream is a temporary, closed at the end of this statement, so the file is complete
    // before it is shared.
    std::ofstream(file_, std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes.data()),
               static_cast<std::streamsize>(bytes.size()));
  }
  ~GtkNativeShareTest() override { gtk_widget_destroy(parent_); }

  // Shows the sheet with the picture; its dialog.
  GtkDialog* Show() {
    share_.Clear().SetCallback([this](ShareResult result, const std::string& target) {
      outcomes_.push_back({result, target});
    });
    share_.AddFile(file_.string(), "image/png");
    share_.Share();
    // Share returns with the sheet still open, which is why the dialog can be looked up right away
    // and answered later by the test.
    return OpenOver(GTK_WINDOW(parent_));
  }

  merolin::testing::ScopedTempDir dir_{"gtk-share"};
  fs::path file_ = dir_.path() / "image.png";
  GtkWidget* parent_ = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  GtkNativeShare share_{GTK_WINDOW(parent_)};
  std::vector<Outcome> outcomes_;
};

TEST_F(GtkNativeShareTest, ClosingIsNotSharedAndCopyingIsShared) {
  // Covers both the Close button's response and the one GTK emits when the window itself is
  // closed.
  for (gint close : {GTK_RESPONSE_CLOSE, GTK_RESPONSE_DELETE_EVENT}) {
    GtkDialog* sheet = Show();
    ASSERT_NE(sheet, nullptr);
    EXPECT_TRUE(gtk_window_get_modal(GTK_WINDOW(sheet)));
    gtk_dialog_response(sheet, close);
    EXPECT_EQ(OpenOver(GTK_WINDOW(parent_)), nullptr);
  }
  GtkDialog* sheet = Show();
  ASSERT_NE(sheet, nullptr);
  gtk_dialog_response(sheet, 2);  // Copy
  EXPECT_EQ(outcomes_, (std::vector<Outcome>{{ShareResult::NotShared, ""},
                                             {ShareResult::NotShared, ""},
                                             {ShareResult::Shared, "clipboard"}}));
  GtkClipboard* clipboard =
      gtk_clipboard_get_for_display(gdk_display_get_default(), GDK_SELECTION_CLIPBOARD);
  // This call runs the main loop until the image arrives and returns a reference that the caller
  // must release.
  GdkPixbuf* copied = gtk_clipboard_wait_for_image(clipboard);
  ASSERT_NE(copied, nullptr);
  EXPECT_EQ(gdk_pixbuf_get_width(copied), 6);
  g_object_unref(copied);
}

TEST_F(GtkNativeShareTest, SavingOffersThePicturesFolderAndCopiesTheFileThere) {
  GtkDialog* sheet = Show();
  ASSERT_NE(sheet, nullptr);
  gtk_dialog_response(sheet, 1);  // Save…
  // The chooser sits over the sheet, not over the parent, so the parent still has exactly one
  // dialog.
  GtkDialog* dialog = OpenOver(GTK_WINDOW(sheet));
  ASSERT_NE(dialog, nullptr);
  auto* chooser = GTK_FILE_CHOOSER(dialog);
  const char* pictures = g_get_user_special_dir(G_USER_DIRECTORY_PICTURES);
  gchar* folder = nullptr;
  // The folder stays null until the chooser has loaded it. Spin stops asking at the first non-null
  // value, so just one string is allocated and freed.
  Spin([&] { return (folder = gtk_file_chooser_get_current_folder(chooser)) != nullptr; });
  ASSERT_NE(folder, nullptr);
  // The special directory can be unset, in which case the home folder is expected.
  EXPECT_EQ(fs::path(folder), fs::path(pictures ? pictures : g_get_home_dir()));
  g_free(folder);

  // Cancelled: back to the sheet, nothing answered yet.
  gtk_dialog_response(dialog, GTK_RESPONSE_CANCEL);
  EXPECT_TRUE(outcomes_.empty());
  ASSERT_EQ(OpenOver(GTK_WINDOW(parent_)), sheet);

  gtk_dialog_response(sheet, 1);
  dialog = OpenOver(GTK_WINDOW(sheet));
  ASSERT_NE(dialog, nullptr);
  const auto saved = dir_.path() / "saved.png";
  chooser = GTK_FILE_CHOOSER(dialog);
  gtk_file_chooser_set_current_folder(chooser, dir_.path().c_str());
  gtk_file_chooser_set_current_name(chooser, "saved.png");
  gchar* name = nullptr;
  Spin([&] { return (name = gtk_file_chooser_get_filename(chooser)) != nullptr; });
  ASSERT_NE(name, nullptr);
  EXPECT_EQ(fs::path(name), saved);
  g_free(name);
  // Clicking the real button lets the chooser do its own checks first, so the answer may come
  // later than the click.
  gtk_button_clicked(GTK_BUTTON(gtk_dialog_get_widget_for_response(dialog, GTK_RESPONSE_ACCEPT)));
  // The chooser looks at the file it is to write before it answers.
  Spin([&] { return !outcomes_.empty(); });
  EXPECT_EQ(outcomes_, (std::vector<Outcome>{{ShareResult::Shared, "file"}}));
  EXPECT_EQ(fs::file_size(saved), fs::file_size(file_));
  EXPECT_EQ(OpenOver(GTK_WINDOW(parent_)), nullptr);
}

TEST_F(GtkNativeShareTest, ASheetGoneWithItsWindowAnswersNotSharedOnce) {
  ASSERT_NE(Show(), nullptr);
  gtk_widget_destroy(parent_);
  // The destructor destroys parent_, so it needs a live window again.
  parent_ = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  EXPECT_EQ(outcomes_, (std::vector<Outcome>{{ShareResult::NotShared, ""}}));
}

TEST_F(GtkNativeShareTest, NothingToShareShowsNothing) {
  share_.Clear().SetCallback([this](ShareResult result, const std::string& target) {
    outcomes_.push_back({result, target});
  });
  share_.Share();
  EXPECT_EQ(OpenOver(GTK_WINDOW(parent_)), nullptr);
  EXPECT_TRUE(outcomes_.empty());
}

}  // namespace
