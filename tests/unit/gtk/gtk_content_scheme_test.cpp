// The desktop view's content scheme, answered by the real engine: the page
// sees the files, types and headers the loopback server would give it.

#include <gtest/gtest.h>
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "platform/content_files.h"
#include "platform/gtk/gtk_web_view.h"
#include "support/scoped_temp_dir.h"

namespace {

namespace content = merolin::platform::content;
namespace fs = std::filesystem;
using merolin::platform::GtkWebView;
using merolin::platform::WebViewCallbacks;
using merolin::platform::WebViewOptions;
using merolin::testing::ScopedTempDir;

constexpr std::string_view kSecret = "SECRET-OUTSIDE-THE-CONTENT";
constexpr const char* kOrigin = "hybrid://merolin.content/";

void Write(const fs::path& file, std::string_view text) {
  fs::create_directories(file.parent_path());
  std::ofstream(file, std::ios::binary) << text;
}

// A page that fetches each name in turn and posts, per name, what came back:
// "name status type nosniff csp leaked".
std::string FetchingPage(const std::vector<std::string>& names) {
  std::string list;
  for (const auto& name : names) list += "'" + name + "',";
  return "<!doctype html><script>(async () => { for (const name of [" + list +
         "]) { const r = await fetch(name); const body = await r.text(); "
         "const h = (n) => r.headers.get(n); "
         "window.merolin.call([name, r.status, h('Content-Type'), h('X-Content-Type-Options'), "
         "h('Content-Security-Policy'), body.includes('" +
         std::string(kSecret) + "') || body.includes('root:')].join('|')); } })()</script>";
}

class GtkContentSchemeTest : public ::testing::Test {
 protected:
  void SetUp() override {
    window_ = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_widget_show(window_);
    Write(temp_.path() / "secret.txt", kSecret);
    fs::create_directories(content_);
    fs::create_symlink(temp_.path() / "secret.txt", content_ / "secret_link.txt");
    fs::create_symlink(temp_.path(), content_ / "up_link");
    fs::create_symlink("/etc", content_ / "etc_link");
    fs::create_symlink("/etc/passwd", content_ / "passwd_link");
  }

  void TearDown() override {
    view_.reset();
    gtk_widget_destroy(window_);
  }

  // Opens the content root, whose index fetches `names`, and waits for one
  // message per name.
  std::vector<std::string> Fetched(const std::vector<std::string>& names) {
    Write(content_ / "index.html", FetchingPage(names));
    view_ = std::make_unique<GtkWebView>(window_);
    WebViewCallbacks callbacks;
    callbacks.message = [this](const std::string& text) { messages_.push_back(text); };
    callbacks.httpError = [this](const std::string& text) { httpErrors_.push_back(text); };
    WebViewOptions options;
    options.contentOrigins = {std::string(kOrigin) + "index.html"};
    options.contentDirectory = content_;
    view_->Init(std::move(callbacks), std::move(options));
    view_->SetVisibility(true);
    view_->LoadURL(kOrigin);
    EXPECT_TRUE(Spin([&] { return messages_.size() >= names.size(); }));
    return messages_;
  }

  // Runs the main loop until `done` holds; the bound is for a wedged engine,
  // never a measure of speed.
  template <class Done>
  static bool Spin(Done done) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    // A steady tick, so that the deadline is looked at when nothing else happens.
    guint tick = g_timeout_add(
        50, [](gpointer) -> gboolean { return G_SOURCE_CONTINUE; }, nullptr);
    while (!done() && std::chrono::steady_clock::now() < deadline) {
      g_main_context_iteration(nullptr, TRUE);
    }
    g_source_remove(tick);
    return done();
  }

  ScopedTempDir temp_{"gtk-content-scheme"};
  fs::path content_ = temp_.path() / "content";
  GtkWidget* window_ = nullptr;
  std::unique_ptr<GtkWebView> view_;
  std::vector<std::string> messages_, httpErrors_;
};

std::string Expected(const std::string& name, int status, std::string_view type) {
  return name + "|" + std::to_string(status) + "|" + std::string(type) +
         "|nosniff|frame-ancestors 'none'|false";
}

TEST_F(GtkContentSchemeTest, FilesAnswerWithTheServersTypesAndHeaders) {
  const std::vector<std::string> names = {"a.json", "a.js",  "a.css",     "a.svg",      "a.wasm",
                                          "A.PNG",  "a.mp3", "a.unknown", "noextension"};
  for (const auto& name : names) Write(content_ / "types" / name, name);
  std::vector<std::string> fetched;
  for (const auto& name : names) fetched.push_back("types/" + name);
  fetched.push_back("types/missing.html");

  std::vector<std::string> expected;
  for (const auto& name : names) {
    expected.push_back(Expected("types/" + name, 200, content::ContentTypeFor(name)));
  }
  expected.push_back(Expected("types/missing.html", 404, "text/plain; charset=utf-8"));
  EXPECT_EQ(Fetched(fetched), expected);
  // The same table as the loopback server's, not the desktop's own guesses.
  EXPECT_EQ(content::ContentTypeFor("a.json"), "application/json; charset=utf-8");
}

TEST_F(GtkContentSchemeTest, LinksOutOfTheContentDirectoryAreNotFound) {
  const std::vector<std::string> names = {"secret_link.txt", "up_link/secret.txt",
                                          "etc_link/passwd", "passwd_link"};
  std::vector<std::string> expected;
  for (const auto& name : names) {
    expected.push_back(Expected(name, 404, "text/plain; charset=utf-8"));
  }
  EXPECT_EQ(Fetched(names), expected);

  // Opened as a page of its own, too.
  httpErrors_.clear();
  view_->LoadURL(std::string(kOrigin) + "secret_link.txt");
  EXPECT_TRUE(Spin([&] { return !httpErrors_.empty(); }));
  EXPECT_EQ(httpErrors_, std::vector<std::string>{"404"});
}

}  // namespace
