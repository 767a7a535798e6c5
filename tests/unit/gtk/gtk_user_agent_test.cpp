#include <gtest/gtest.h>
#include <gtk/gtk.h>

#include <memory>
#include <string>
#include <vector>

#include "fakes/http_server.h"
#include "platform/gtk/gtk_web_view.h"
#include "webview/user_agent.h"

namespace {

using merolin::platform::GtkWebView;
using merolin::platform::RuntimePlatform;
using merolin::platform::WebViewCallbacks;
using merolin::platform::WebViewObject;
using merolin::platform::WebViewOptions;
using merolin::testing::FakeHttpServer;
using merolin::webview::ComposeUserAgent;
using merolin::webview::UserAgentInputs;

// A bound for a wedged engine, never a measure of speed.
constexpr guint kPatienceSeconds = 30;

// Device values as phones and desktops report them: a name given by its
// owner, with typographic quotes and accents, a model and processor with
// commas and parentheses.
UserAgentInputs DeviceInputs(RuntimePlatform platform) {
  UserAgentInputs in;
  in.platform = platform;
  // Only Android hands over the system's own agent.
  if (platform == RuntimePlatform::Android) {
    in.defaultUserAgent = "Mozilla/5.0 (Linux; Android 14; Pixel 8) Mobile Safari/537.36";
  }
  in.deviceModel = "iPhone14,2";
  in.deviceName = "Zo\u00eb\u2019s iPhone";
  in.operatingSystem = "iOS 17.1";
  in.processorType = "Intel(R) Core(TM) i7, 8 cores";
  in.batteryLevel = 0.75f;
  in.env = "qa";
  in.buildNum = 42;
  in.channel = "store1";
  in.metrics = {1170, 2532, 460, 460};
  in.aspectRatio = 2532.0f / 1170.0f;
  return in;
}

TEST(GtkUserAgentTest, EachPlatformsComposedAgentIsTheOneThePageAndServerSee) {
  for (auto platform : {RuntimePlatform::Android, RuntimePlatform::IPhonePlayer,
                        RuntimePlatform::OSXPlayer, RuntimePlatform::OSXEditor}) {
    SCOPED_TRACE(std::string(ToString(platform)));
    auto agent = ComposeUserAgent(DeviceInputs(platform)).text;
    ASSERT_FALSE(agent.empty());
    GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_widget_show(window);
    FakeHttpServer server;
    server.Script("/ua",
                  {.headers = {{"Content-Type", "text/html"}},
                   .body = "<!doctype html><script>" +
                           WebViewObject::PostMessageScript("navigator.userAgent") + "</script>"});
    std::vector<std::string> messages;
    GMainLoop* loop = g_main_loop_new(nullptr, FALSE);
    {
      GtkWebView view(window);
      WebViewCallbacks callbacks;
      callbacks.message = [&](const std::string& text) {
        messages.push_back(text);
        g_main_loop_quit(loop);
      };
      WebViewOptions options;
      options.userAgent = agent;
      view.Init(std::move(callbacks), std::move(options));
      view.SetVisibility(true);
      view.LoadURL(server.Url("/ua"));
      guint timer = g_timeout_add_seconds(
          kPatienceSeconds,
          [](gpointer running) {
            g_main_loop_quit(static_cast<GMainLoop*>(running));
            return G_SOURCE_REMOVE;
          },
          loop);
      g_main_loop_run(loop);
      if (!messages.empty()) g_source_remove(timer);
    }
    g_main_loop_unref(loop);
    gtk_widget_destroy(window);
    ASSERT_FALSE(messages.empty());
    EXPECT_EQ(messages.front(), agent);
    auto requests = server.Requests("/ua");
    ASSERT_FALSE(requests.empty());
    EXPECT_EQ(requests.front().Header("User-Agent"), agent);
  }
}

}  // namespace
