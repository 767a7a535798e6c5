/*
 * Drives a real GtkWebView inside a shown GTK window and checks what its callbacks report: posted
 * messages, load errors, HTTP errors, and the order of started and loaded. The fixture makes the
 * window, Start() makes and wires the view, and the load helpers then turn the default GLib main
 * loop, because the engine's events arrive there. The callbacks append to vectors on the fixture,
 * which the tests compare with what a page, a scripted local server or a content directory should
 * have produced. Start() has to come before a load, and main() has to initialise GTK first.
 */
#include "platform/gtk/gtk_web_view.h"

#include <gtest/gtest.h>
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "fakes/http_server.h"
#include "platform/log/app_log.h"
#include "platform/paths.h"
#include "support/scoped_temp_dir.h"

namespace {

using merolin::platform::GtkWebView;
using merolin::platform::WebViewCallbacks;
using merolin::platform::WebViewObject;
using merolin::platform::WebViewOptions;
using merolin::testing::FakeHttpServer;
using merolin::testing::FakeResponse;
using merolin::testing::ScopedTempDir;
namespace fs = std::filesystem;
using merolin::platform::FileUrl;

// A bound for a wedged engine, never a measure of speed.
constexpr std::chrono::seconds kPatience{30};

// Runs the GLib main loop until `done` holds or `kPatience` has passed.
bool RunUntil(const std::function<bool()>& done) {
  bool expired = false;
  // The timer also wakes the loop: g_main_context_iteration blocks until some source is ready, so
  // with a silent engine the bound would otherwise go unnoticed.
  guint timer = g_timeout_add(
      static_cast<guint>(std::chrono::milliseconds(kPatience).count()),
      [](gpointer flag) {
        *static_cast<bool*>(flag) = true;
        return G_SOURCE_REMOVE;
      },
      &expired);
  while (!done() && !expired) g_main_context_iteration(nullptr, TRUE);
  // GLib has already dropped a timer that fired, because its callback returns G_SOURCE_REMOVE. One
  // that has not fired must go now, since it points at a local variable.
  if (!expired) g_source_remove(timer);
  // Asked once more instead of returning !expired, so a condition that came true in the same turn
  // as the timeout still counts.
  return done();
}

void WriteFile(const fs::path& file, const std::string& text) {
  // Lets a test write content/data/items.json in one call, without making the directories itself.
  fs::create_directories(file.parent_path());
  // The stream is a temporary, so it is flushed and closed at the end of this statement and the
  // page is complete before the engine reads it.
  std::ofstream(file, std::ios::binary) << text;
}

// The argument is JavaScript source, not text, so a literal needs its own quotes: "'hi'" posts hi.
// The script is inline and runs during parsing, so its message does not depend on the load having
// finished.
std::string PostingPage(const std::string& expression) {
  return "<!doctype html><script>" + WebViewObject::PostMessageScript(expression) + "</script>";
}

class GtkWebViewTest : public ::testing::Test {
 protected:
  void SetUp() override {
    window_ = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_window_set_default_size(GTK_WINDOW(window_), 800, 600);
    gtk_widget_show(window_);
  }

  void TearDown() override {
    // The view goes while its window and the vectors its callbacks write to still exist. Members
    // are destroyed in reverse order, so leaving this to the destructor would take the vectors
    // first.
    view_.reset();
    gtk_widget_destroy(window_);
  }

  // Kept out of SetUp so that a test can first write files, prewarm the engine or fill in options.
  void Start(WebViewOptions options = {}) {
    view_ = std::make_unique<GtkWebView>(window_);
    WebViewCallbacks callbacks;
    callbacks.message = [this](const std::string& text) { messages_.push_back(text); };
    callbacks.error = [this](const std::string& text) { errors_.push_back(text); };
    callbacks.httpError = [this](const std::string& text) { httpErrors_.push_back(text); };
    callbacks.started = [this](const std::string& url) { order_.push_back("started " + url); };
    callbacks.loaded = [this](const std::string& url) {
      order_.push_back("loaded " + url);
      // Rises with each "loaded" entry, so LoadAndWait can tell a new load from those before it.
      ++loads_;
    };
    view_->Init(std::move(callbacks), std::move(options));
    view_->SetVisibility(true);
  }

  // Waits for the engine to settle, however the load ended.
  void Load(const std::string& url) {
    // For loads that are meant to fail: no loaded callback comes then, and LoadAndWait would sit
    // out the whole of kPatience.
    view_->LoadURL(url);
    ASSERT_TRUE(RunUntil([&] { return !webkit_web_view_is_loading(view_->webView()); })) << url;
  }

  void LoadAndWait(const std::string& url) {
    // Taken before the load is requested and compared with ">", so the helper also works for the
    // second and later pages of a test. A failed ASSERT returns from this helper only; the test
    // body carries on.
    int before = loads_;
    view_->LoadURL(url);
    ASSERT_TRUE(RunUntil([&] { return loads_ > before; })) << url;
  }

  bool WaitForMessages(std::size_t count) {
    // Waits for at least this many; tests that compare the whole vector afterwards also catch a
    // surplus message that has arrived by then.
    return RunUntil([&] { return messages_.size() >= count; });
  }

  ScopedTempDir temp_{"gtk-web-view"};
  // A toplevel window belongs to GTK until gtk_widget_destroy, hence the plain pointer.
  GtkWidget* window_ = nullptr;
  std::unique_ptr<GtkWebView> view_;
  std::vector<std::string> messages_, errors_, httpErrors_, order_;
  int loads_ = 0;
};

TEST_F(GtkWebViewTest, FilePagePostsThroughTheInjectedCallBetweenStartedAndLoaded) {
  auto page = temp_.path() / "index.html";
  WriteFile(page, PostingPage("'hi'"));
  Start();
  LoadAndWait(FileUrl(page));
  // LoadAndWait returns on the loaded callback, and the message comes by another callback, so it
  // needs a wait of its own.
  ASSERT_TRUE(WaitForMessages(1));
  EXPECT_EQ(messages_, std::vector<std::string>{"hi"});
  EXPECT_EQ(order_,
            (std::vector<std::string>{"started " + FileUrl(page), "loaded " + FileUrl(page)}));
  EXPECT_TRUE(errors_.empty());
  EXPECT_TRUE(httpErrors_.empty());
}

// The page's own script world has no way to the shell but merolin.call: the
// handler lives in the shell's world, so no frame can post around the shim.
TEST_F(GtkWebViewTest, ThePagesWorldReachesTheShellOnlyThroughTheShim) {
  auto page = temp_.path() / "index.html";
  // The "|| {}" steps keep a missing object from throwing. An exception would post nothing and
  // show up as a timeout, where this posts the word "undefined" and so also proves that the shim
  // works.
  WriteFile(page,
            PostingPage("String(typeof ((window.webkit || {}).messageHandlers || {}).merolin)"));
  Start();
  LoadAndWait(FileUrl(page));
  ASSERT_TRUE(WaitForMessages(1));
  EXPECT_EQ(messages_, std::vector<std::string>{"undefined"});
}

TEST_F(GtkWebViewTest, PrewarmedViewIsTakenWithAnEmptyHistory) {
  // Has to precede Start(), where the view that should take the prewarmed one is constructed.
  GtkWebView::Prewarm();
  WriteFile(temp_.path() / "page.html", PostingPage("'hello'"));
  Start();
  LoadAndWait(FileUrl(temp_.path() / "page.html"));
  ASSERT_TRUE(WaitForMessages(1));
  EXPECT_EQ(messages_, std::vector<std::string>{"hello"});
  EXPECT_EQ(order_.size(), 2u);  // the real load only
  // A page loaded for warming up must not remain as an entry the user could go back to.
  EXPECT_FALSE(view_->CanGoBack());
}

TEST_F(GtkWebViewTest, EvaluatedScriptsCallBackInOrder) {
  auto page = temp_.path() / "index.html";
  WriteFile(page, "<!doctype html><p>ready</p>");
  Start();
  LoadAndWait(FileUrl(page));
  view_->EvaluateJS(WebViewObject::PostMessageScript("String(6 * 7)"));
  // An object, not a string: its toString has to be applied somewhere on the way for "text" to
  // arrive. The first script likewise posts 6 * 7 as "42".
  view_->EvaluateJS(WebViewObject::PostMessageScript("{toString: () => 'text'}"));
  ASSERT_TRUE(WaitForMessages(2));
  EXPECT_EQ(messages_, (std::vector<std::string>{"42", "text"}));
}

TEST_F(GtkWebViewTest, UserAgentReachesThePageAndTheServer) {
  const std::string agent = "merolin-test/1.0 (desktop; 1280x800)";
  FakeHttpServer server;
  server.Script("/ua", {.headers = {{"Content-Type", "text/html"}},
                        .body = PostingPage("navigator.userAgent")});
  WebViewOptions options;
  options.userAgent = agent;
  Start(options);
  // One load covers both sides: the page posts the agent that scripts see, and the server records
  // the header that was sent.
  LoadAndWait(server.Url("/ua"));
  ASSERT_TRUE(WaitForMessages(1));
  EXPECT_EQ(messages_.front(), agent);
  auto requests = server.Requests("/ua");
  // Fatal, because front() on an empty list is undefined.
  ASSERT_FALSE(requests.empty());
  EXPECT_EQ(requests.front().Header("User-Agent"), agent);
}

TEST_F(GtkWebViewTest, OnlyFailingHttpStatusesAreReported) {
  FakeHttpServer server;
  for (int status : {200, 404, 503}) {
    server.Script("/" + std::to_string(status), {.status = status,
                                                 .headers = {{"Content-Type", "text/html"}},
                                                 .body = "<p>" + std::to_string(status) + "</p>"});
  }
  Start();
  // The failing statuses carry a body too, so they finish as loaded pages and LoadAndWait works
  // for all three. That is why they belong in httpErrors_ and leave errors_ empty.
  for (int status : {200, 404, 503}) LoadAndWait(server.Url("/" + std::to_string(status)));
  EXPECT_EQ(httpErrors_, (std::vector<std::string>{"404", "503"}));
  EXPECT_TRUE(errors_.empty());
}

TEST_F(GtkWebViewTest, FailedLoadReportsAnErrorAndNoLoad) {
  FakeHttpServer server;
  server.Script("/reset", {.resetConnection = true});
  Start();
  Load(server.Url("/reset"));
  EXPECT_EQ(errors_.size(), 1u);
  // The load was announced but never completed, so there is a started entry with no loaded entry
  // after it.
  EXPECT_EQ(order_, std::vector<std::string>{"started " + server.Url("/reset")});
}

TEST_F(GtkWebViewTest, ContentSchemeAnswersFromTheContentDirectory) {
  auto content = temp_.path() / "content";
  // The relative fetch goes through the same scheme as the page. Posting the Content-Type and a
  // field of the parsed body in one message checks both the type given to a .json file and its
  // bytes.
  WriteFile(content / "index.html",
            "<!doctype html><script>"
            "fetch('data/items.json').then((r) => Promise.all([r.headers.get('Content-Type'), "
            "r.json()])).then(([type, body]) => window.merolin.call(type + ' ' + body.name))"
            "</script>");
  WriteFile(content / "data" / "items.json", R"({"name": "items"})");
  WebViewOptions options;
  options.contentOrigins = {"hybrid://merolin.content/index.html"};
  options.contentDirectory = content;
  Start(options);
  // The bare root has to be answered with index.html, the one page here whose script posts.
  LoadAndWait("hybrid://merolin.content/");
  ASSERT_TRUE(WaitForMessages(1));
  EXPECT_EQ(messages_.front(), "application/json; charset=utf-8 items");

  // A missing file still ends as a loaded page, with status 404, so it is reported as an HTTP
  // error and not as a load error.
  LoadAndWait("hybrid://merolin.content/missing.html");
  EXPECT_EQ(httpErrors_, std::vector<std::string>{"404"});
  EXPECT_TRUE(errors_.empty());
}

TEST_F(GtkWebViewTest, NetworkSchemeContentOriginIsServedFromTheContentDirectory) {
  auto content = temp_.path() / "content";
  // The move to the next page is queued as a later task, after the first script has posted.
  // Posting location.pathname shows that the page still sees its own http address path.
  WriteFile(content / "index.html", PostingPage("'first ' + location.pathname") +
                                        "<script>setTimeout(() => location.href = "
                                        "'http://merolin.content/next.html?x=1')</script>");
  // Requested as next.html?x=1: the query must not become part of the file name, yet the page must
  // still see it in location.search.
  WriteFile(content / "next.html", PostingPage("'next ' + location.search"));
  WebViewOptions options;
  options.contentOrigins = {"http://merolin.content/index.html"};
  options.contentDirectory = content;
  Start(options);
  // The first page navigates away by itself, so the test waits for the two messages and not for a
  // particular load.
  view_->LoadURL("http://merolin.content/index.html");
  ASSERT_TRUE(WaitForMessages(2));
  EXPECT_EQ(messages_, (std::vector<std::string>{"first /index.html", "next ?x=1"}));
  EXPECT_TRUE(errors_.empty());
}

TEST_F(GtkWebViewTest, ContentSchemeRefusesAddressesOutsideTheContentDirectory) {
  auto content = temp_.path() / "content";
  WriteFile(content / "index.html", "<!doctype html>");
  WriteFile(content / "sub" / "index.html", "<!doctype html>");
  // Lies beside the content directory, where all three addresses lead once %2f and %2e are
  // decoded: sub/../../secret.html climbs out of sub and then out of content. If it were served,
  // its script would post and the last check would fail.
  WriteFile(temp_.path() / "secret.html", PostingPage("'secret'"));
  WebViewOptions options;
  options.contentOrigins = {"hybrid://merolin.content/index.html"};
  options.contentDirectory = content;
  Start(options);
  // Plain "../" never gets here: the engine resolves it inside the address.
  for (const char* path :
       {"..%2fsecret.html", "%2e%2e%2fsecret.html", "sub/..%2f..%2fsecret.html"}) {
    SCOPED_TRACE(path);
    // Cleared each round, so that the single error counted below belongs to this address.
    errors_.clear();
    Load(std::string("hybrid://merolin.content/") + path);
    ASSERT_EQ(errors_.size(), 1u);
    EXPECT_NE(errors_.front().find("refused content address"), std::string::npos)
        << errors_.front();
  }
  EXPECT_EQ(loads_, 0);
  EXPECT_TRUE(messages_.empty());
}

TEST_F(GtkWebViewTest, ContentIsTheOptionsOriginsAndWhatTheShellLoaded) {
  FakeHttpServer server;
  server.Script("/", {.headers = {{"Content-Type", "text/html"}}, .body = "<p>content</p>"});
  WebViewOptions options;
  options.contentOrigins = {"http://merolin.content/index.html"};
  options.contentDirectory = temp_.path();
  Start(options);
  LoadAndWait(server.Url("/"));
  // Ends at the port, with no slash. With port 4000, appending "1/" gives port 40001, which a
  // plain prefix comparison would take for the same origin; merolin.content.evil is the same trap
  // for the host name.
  const std::string loaded = server.Url("");
  for (const auto& [url, content] : std::vector<std::pair<std::string, bool>>{
           {"http://merolin.content/a/b.html?x#y", true},
           {"hybrid://merolin.content/", true},  // the twin the view serves it on
           {loaded + "/other.html", true},
           {"http://merolin.content.evil/", false},
           {"https://merolin.content/", false},
           {loaded + "1/", false},  // another port that merely starts the same way
           {"about:blank", false},
           {"data:text/html,hi", false},
       }) {
    // Only the address is judged and nothing is loaded, so none of these pages has to exist.
    EXPECT_EQ(view_->IsContentAddress(url), content) << url;
  }
}

// Each way a content page can send the view elsewhere; the foreign page and
// the frames post straight to the engine's handler, past the page's shim.
TEST_F(GtkWebViewTest, ForeignPagesAndFramesNeverReachTheBridge) {
  const std::string foreignPost =
      "<script>window.webkit.messageHandlers.merolin.postMessage('foreign')</script>";
  FakeHttpServer content, foreign;
  foreign.Script("/page", {.headers = {{"Content-Type", "text/html"}}, .body = foreignPost});
  // The redirect starts on the content server, so its first step is allowed and only the target is
  // foreign.
  content.Script("/moved", {.status = 302, .headers = {{"Location", foreign.Url("/page")}}});
  struct Case {
    const char* name;
    std::string script;
  };
  // In data-iframe, "<\\/script>" reaches the page as <\/script>. JavaScript reads that as a
  // closing tag but the HTML parser does not, so the outer script is not cut short.
  const std::vector<Case> cases = {
      {"location", "location.href = '" + foreign.Url("/page") + "'"},
      {"redirect", "location.href = '" + content.Url("/moved") + "'"},
      {"link", "const a = document.createElement('a'); a.href = '" + foreign.Url("/page") +
                   "'; document.body.append(a); a.click()"},
      {"window-open", "window.open('" + foreign.Url("/page") + "')"},
      {"iframe", "const f = document.createElement('iframe'); f.src = '" + foreign.Url("/page") +
                     "'; document.body.append(f)"},
      {"data-iframe",
       "const f = document.createElement('iframe'); f.src = 'data:text/html,<script>"
       "window.webkit.messageHandlers.merolin.postMessage(\\'foreign\\')<\\/script>'; "
       "document.body.append(f)"},
  };
  for (const auto& [name, script] : cases) {
    // Each page tries its move at once and posts its own address 500 ms later. That message proves
    // the page is still in place, and the delay gives a foreign post time to arrive first and
    // spoil the comparison.
    content.Script(std::string("/") + name,
                   {.headers = {{"Content-Type", "text/html"}},
                    .body = "<!doctype html><body><script>" + script +
                            "; setTimeout(() => window.merolin.call(location.href), 500)"
                            "</script>"});
  }
  merolin::platform::LogCapture log;
  Start();
  for (const auto& [name, script] : cases) {
    SCOPED_TRACE(name);
    messages_.clear();
    LoadAndWait(content.Url(std::string("/") + name));
    ASSERT_TRUE(WaitForMessages(1));
    EXPECT_EQ(messages_, std::vector<std::string>{content.Url(std::string("/") + name)});
  }
  // No request arrived at all, so the moves were stopped before the foreign page was fetched, in
  // frames as well as in the main view.
  EXPECT_TRUE(foreign.Requests("/page").empty());
  EXPECT_TRUE(errors_.empty());
  EXPECT_TRUE(log.Contains(merolin::platform::LogLevel::Warning, "navigation out of the content"));
}

// Should a foreign document ever get into the view past the navigation rule
// (switched off here), it still finds no bridge, no answer and no microphone.
// The foreign server differs from the content only by its port.
TEST_F(GtkWebViewTest, AForeignDocumentPastTheNavigationRuleStillGetsNothing) {
  FakeHttpServer content, foreign;
  content.Script("/", {.headers = {{"Content-Type", "text/html"}}, .body = "<p>content</p>"});
  // With no bridge to post through, the page leaves its findings in its title, which the test
  // reads from the engine.
  foreign.Script(
      "/page",
      {.headers = {{"Content-Type", "text/html"}},
       .body = "<!doctype html><script>"
               "const seen = [typeof window.merolin, typeof (window.webkit || {}).messageHandlers];"
               "navigator.mediaDevices.getUserMedia({audio: true}).then("
               "() => seen.push('granted'), (error) => seen.push(error.name))"
               ".then(() => { document.title = seen.join(' '); })</script>"});
  merolin::platform::LogCapture log;
  Start();
  webkit_settings_set_enable_mock_capture_devices(webkit_web_view_get_settings(view_->webView()),
                                                  TRUE);
  // Access is switched on, so the NotAllowedError expected below has to come from the document
  // being foreign and not from this setting.
  view_->SetMicrophoneAccess(true);
  LoadAndWait(content.Url("/"));
  // Blocks just the decide-policy handlers connected with the view object as their user data;
  // other signals and handlers keep working.
  g_signal_handlers_block_matched(
      view_->webView(), static_cast<GSignalMatchType>(G_SIGNAL_MATCH_ID | G_SIGNAL_MATCH_DATA),
      g_signal_lookup("decide-policy", WEBKIT_TYPE_WEB_VIEW), 0, nullptr, nullptr, view_.get());
  // Goes straight to the engine, because an address loaded through LoadURL would itself become
  // content.
  webkit_web_view_load_uri(view_->webView(), foreign.Url("/page").c_str());
  auto title = [&] {
    const char* text = webkit_web_view_get_title(view_->webView());
    return std::string(text ? text : "");
  };
  ASSERT_TRUE(RunUntil([&] { return !title().empty(); }));
  EXPECT_EQ(title(), "undefined undefined NotAllowedError");
  // Must be dropped with a warning before the call returns: the log is checked without turning the
  // loop.
  view_->EvaluateJS("document.title = 'answered'");
  EXPECT_TRUE(log.Contains(merolin::platform::LogLevel::Warning, "script for a foreign page"));
  EXPECT_TRUE(messages_.empty());
}

TEST_F(GtkWebViewTest, OnlyTheMicrophoneIsGrantedAndOnlyWhenAllowed) {
  auto content = temp_.path() / "content";
  WriteFile(content / "index.html", "<!doctype html>");
  WebViewOptions options;
  options.contentOrigins = {"hybrid://merolin.content/index.html"};
  options.contentDirectory = content;
  Start(options);
  // The engine asks for permission only when there is a device to capture.
  webkit_settings_set_enable_mock_capture_devices(webkit_web_view_get_settings(view_->webView()),
                                                  TRUE);
  struct Case {
    const char* constraints;
    bool allowed;
    const char* expected;
  };
  // Audio alone follows the setting. A request that includes video is refused even with the
  // microphone allowed, so a mixed request must not pass on the strength of its audio half.
  for (const auto& [constraints, allowed, expected] :
       {Case{"{audio: true}", false, "NotAllowedError"}, Case{"{audio: true}", true, "granted"},
        Case{"{video: true}", true, "NotAllowedError"},
        Case{"{audio: true, video: true}", true, "NotAllowedError"}}) {
    SCOPED_TRACE(std::string(constraints) + (allowed ? " allowed" : " not allowed"));
    // A fresh document each time: the engine remembers a page's last answer.
    LoadAndWait("hybrid://merolin.content/");
    messages_.clear();
    view_->SetMicrophoneAccess(allowed);
    // Stops the tracks of a granted stream, so that capture does not run on into the next case.
    view_->EvaluateJS(std::string("navigator.mediaDevices.getUserMedia(") + constraints +
                      ").then("
                      "(stream) => { stream.getTracks().forEach((t) => t.stop()); "
                      "window.merolin.call('granted'); },"
                      "(error) => window.merolin.call(error.name))");
    ASSERT_TRUE(WaitForMessages(1));
    EXPECT_EQ(messages_.front(), expected);
  }
}

TEST_F(GtkWebViewTest, DisabledInteractionStillLetsScriptsAndMessagesFlow) {
  auto page = temp_.path() / "index.html";
  WriteFile(page, "<!doctype html><p>ready</p>");
  Start();
  LoadAndWait(FileUrl(page));
  view_->SetInteractionEnabled(false);
  EXPECT_FALSE(gtk_widget_get_sensitive(view_->widget()));
  view_->EvaluateJS(WebViewObject::PostMessageScript("'evaluated'"));
  // The first script posts while being evaluated, this one from a timer in the page, so both ways
  // of running script are covered while the widget is insensitive.
  view_->EvaluateJS("setTimeout(() => " + WebViewObject::PostMessageScript("'from a timer'") +
                    ", 0)");
  ASSERT_TRUE(WaitForMessages(2));
  EXPECT_EQ(messages_, (std::vector<std::string>{"evaluated", "from a timer"}));
}

TEST_F(GtkWebViewTest, EndedWebProcessIsReportedAsTerminated) {
  auto page = temp_.path() / "index.html";
  WriteFile(page, "<!doctype html><p>ready</p>");
  Start();
  LoadAndWait(FileUrl(page));
  webkit_web_view_terminate_web_process(view_->webView());
  ASSERT_TRUE(RunUntil([&] { return !errors_.empty(); }));
  EXPECT_NE(errors_.front().find("DidTerminate"), std::string::npos) << errors_.front();
}

TEST_F(GtkWebViewTest, DestroyingTheComponentReleasesTheEngineView) {
  auto page = temp_.path() / "index.html";
  WriteFile(page, PostingPage("'hi'"));
  Start();
  LoadAndWait(FileUrl(page));
  gpointer engineView = view_->webView();
  // GLib sets engineView to null when the engine's view is disposed, which makes the release
  // visible without touching freed memory.
  g_object_add_weak_pointer(G_OBJECT(engineView), &engineView);
  view_.reset();
  EXPECT_EQ(engineView, nullptr);
  // After a failed check the engine's view still holds the address of this local variable, so it
  // has to be withdrawn before the function returns.
  if (engineView) g_object_remove_weak_pointer(G_OBJECT(engineView), &engineView);
  EXPECT_EQ(gtk_bin_get_child(GTK_BIN(window_)), nullptr);
}

}  // namespace

int main(int argc, char** argv) {
  ::testing::InitGoogleTest(&argc, argv);
  // Unlike gtk_init, this returns false when there is no display instead of ending the process, so
  // the hint can be printed and the run still fails. GoogleTest has taken its own flags out of
  // argv by now.
  if (!gtk_init_check(&argc, &argv)) {
    std::fprintf(stderr, "no display: run under xvfb-run\n");
    return 1;
  }
  return RUN_ALL_TESTS();
}
