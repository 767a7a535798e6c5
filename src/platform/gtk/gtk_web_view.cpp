#include "platform/gtk/gtk_web_view.h"

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <nlohmann/json.hpp>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/gtk/gtk_content_scheme.h"
#include "platform/gtk/merolin_call_script.h"
#include "platform/log/app_log.h"
#include "platform/system/url_opener.h"
#include "platform/webview/content_host.h"

namespace merolin::platform {
namespace {

// Where the content scheme's handler finds the view a request came from: the
// handler belongs to the shared web context, the content directory to a view.
constexpr const char* kOwnerKey = "merolin-gtk-web-view";

std::string TakeString(char* text) {
  std::string result = text ? text : "";
  g_free(text);
  return result;
}

// The engine answers no made-up host on a scheme of the network (the phone
// platforms' http content address), so such an origin is served as its twin
// on the content scheme.
WebViewOptions ServedOptions(const WebViewOptions& options) {
  WebViewOptions served = options;
  for (const auto& origin : options.contentOrigins) {
    if (auto twin = OnScheme(origin, options, GtkWebView::kContentScheme)) {
      served.contentOrigins.push_back(std::move(*twin));
    }
  }
  return served;
}

std::string TerminationText(WebKitWebProcessTerminationReason reason) {
  switch (reason) {
    case WEBKIT_WEB_PROCESS_CRASHED:
      return "DidTerminate: web process crashed";
    case WEBKIT_WEB_PROCESS_EXCEEDED_MEMORY_LIMIT:
      return "DidTerminate: web process exceeded its memory limit";
    case WEBKIT_WEB_PROCESS_TERMINATED_BY_API:
      break;
  }
  return "DidTerminate: web process terminated";
}

// The engine's document pattern for `origin`: its scheme and host, as the
// engine's patterns carry no port.
std::string EnginePattern(std::string_view origin) {
  auto hostStart = origin.find("://");
  hostStart = hostStart == std::string_view::npos ? 0 : hostStart + 3;
  auto host = origin.substr(hostStart);
  auto port = host.rfind(':');
  if (port != std::string_view::npos && host.find(']', port) == std::string_view::npos) {
    host = host.substr(0, port);
  }
  return std::string(origin.substr(0, hostStart)) + std::string(host) + "/*";
}

}  // namespace

// The engine's signal handlers, with the component's access to its own
// delivery hooks.
struct GtkWebView::Signals {
  static void OnScriptMessage(WebKitUserContentManager*, WebKitJavascriptResult* result,
                              gpointer data) {
    auto* self = static_cast<GtkWebView*>(data);
    JSCValue* value = webkit_javascript_result_get_js_value(result);
    self->DeliverMessageFrom(self->CurrentUrl(), TakeString(jsc_value_to_string(value)));
  }

  static void OnLoadChanged(WebKitWebView* view, WebKitLoadEvent event, gpointer data) {
    auto* self = static_cast<GtkWebView*>(data);
    const char* uri = webkit_web_view_get_uri(view);
    std::string url = uri ? uri : "";
    switch (event) {
      case WEBKIT_LOAD_STARTED:
        self->loadFailed_ = false;
        self->DeliverStarted(url);
        return;
      case WEBKIT_LOAD_COMMITTED:
        ReportHttpStatus(self, view);
        return;
      case WEBKIT_LOAD_FINISHED:
        if (!self->loadFailed_) self->DeliverLoaded(url);
        return;
      case WEBKIT_LOAD_REDIRECTED:
        return;
    }
  }

  // Committed is the first moment the main resource's answer is known for
  // every scheme, the content scheme included.
  static void ReportHttpStatus(GtkWebView* self, WebKitWebView* view) {
    WebKitWebResource* resource = webkit_web_view_get_main_resource(view);
    WebKitURIResponse* response = resource ? webkit_web_resource_get_response(resource) : nullptr;
    guint status = response ? webkit_uri_response_get_status_code(response) : 0;
    if (status >= 400) self->DeliverHttpError(std::to_string(status));
  }

  static gboolean OnLoadFailed(WebKitWebView*, WebKitLoadEvent, gchar* uri, GError* error,
                               gpointer data) {
    auto* self = static_cast<GtkWebView*>(data);
    self->loadFailed_ = true;
    // A load replaced by the next one has not failed; the next one reports.
    if (g_error_matches(error, WEBKIT_NETWORK_ERROR, WEBKIT_NETWORK_ERROR_CANCELLED)) return FALSE;
    // A navigation the view refused (a redirect out of the content) was
    // logged there; the page that asked for it stays.
    if (g_error_matches(error, WEBKIT_POLICY_ERROR,
                        WEBKIT_POLICY_ERROR_FRAME_LOAD_INTERRUPTED_BY_POLICY_CHANGE))
      return TRUE;
    AppLog::Warning(std::string("page load failed: ") + (uri ? uri : "") + ": " + error->message);
    self->DeliverError(error->message);
    // Handled: the engine's own error page would load and report as loaded.
    return TRUE;
  }

  static void OnWebProcessTerminated(WebKitWebView*, WebKitWebProcessTerminationReason reason,
                                     gpointer self) {
    static_cast<GtkWebView*>(self)->DeliverError(TerminationText(reason));
  }

  // Only the microphone, and only for the shell's own page: the camera and
  // foreign pages never get a capture device.
  static gboolean OnPermissionRequest(WebKitWebView*, WebKitPermissionRequest* request,
                                      gpointer data) {
    if (!WEBKIT_IS_USER_MEDIA_PERMISSION_REQUEST(request)) return FALSE;
    auto* self = static_cast<GtkWebView*>(data);
    auto* media = WEBKIT_USER_MEDIA_PERMISSION_REQUEST(request);
    bool audioOnly = webkit_user_media_permission_is_for_audio_device(media) &&
                     !webkit_user_media_permission_is_for_video_device(media);
    if (self->microphoneAllowed_ && audioOnly && self->IsContentAddress(self->CurrentUrl())) {
      webkit_permission_request_allow(request);
    } else {
      webkit_permission_request_deny(request);
    }
    return TRUE;
  }

  static gboolean OnDecidePolicy(WebKitWebView* view, WebKitPolicyDecision* decision,
                                 WebKitPolicyDecisionType type, gpointer data) {
    auto* self = static_cast<GtkWebView*>(data);
    if (type == WEBKIT_POLICY_DECISION_TYPE_RESPONSE) {
      // Nothing the view cannot show is saved to disk.
      if (webkit_response_policy_decision_is_mime_type_supported(
              WEBKIT_RESPONSE_POLICY_DECISION(decision)))
        return FALSE;
      webkit_policy_decision_ignore(decision);
      return TRUE;
    }
    WebKitNavigationAction* action = webkit_navigation_policy_decision_get_navigation_action(
        WEBKIT_NAVIGATION_POLICY_DECISION(decision));
    std::string url = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
    // A page's own link to a content address on the network scheme goes to
    // the twin.
    std::string served = self->ServedAddress(url);
    if (served != url) {
      webkit_policy_decision_ignore(decision);
      webkit_web_view_load_uri(view, served.c_str());
      return TRUE;
    }
    bool newWindow = type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION;
    if (!newWindow && (url == "about:blank" || self->IsContentAddress(url))) return FALSE;
    webkit_policy_decision_ignore(decision);
    if (IsUserLinkOut(action, url)) {
      UrlOpener::Open(url);
    } else {
      AppLog::Warning("navigation out of the content ignored: " + std::string(OriginOf(url)));
    }
    return TRUE;
  }

  // A link the user followed to a web address leaves the app for the
  // desktop's browser; the page itself cannot send the user anywhere.
  static bool IsUserLinkOut(WebKitNavigationAction* action, std::string_view url) {
    return webkit_navigation_action_get_navigation_type(action) ==
               WEBKIT_NAVIGATION_TYPE_LINK_CLICKED &&
           webkit_navigation_action_is_user_gesture(action) &&
           (url.starts_with("http://") || url.starts_with("https://"));
  }

  static const WebViewOptions* ServedOptionsOf(WebKitWebView* view) {
    auto* self = static_cast<GtkWebView*>(g_object_get_data(G_OBJECT(view), kOwnerKey));
    return self ? &self->served_ : nullptr;
  }
};

namespace {
// The engine view made ahead by Prewarm, for the next component to take.
WebKitWebView* prewarmed = nullptr;

WebKitWebView* TakeOrMakeView() {
  if (prewarmed) return std::exchange(prewarmed, nullptr);
  return WEBKIT_WEB_VIEW(g_object_ref_sink(webkit_web_view_new()));
}
}  // namespace

void GtkWebView::Prewarm() {
  if (prewarmed) return;
  prewarmed = WEBKIT_WEB_VIEW(g_object_ref_sink(webkit_web_view_new()));
  // The engine starts its processes for the first script; no page is loaded,
  // so the view's history stays empty.
  webkit_web_view_evaluate_javascript(prewarmed, "0", -1, nullptr, nullptr, nullptr, nullptr,
                                      nullptr);
}

GtkWebView::GtkWebView(GtkWidget* container) : view_(TakeOrMakeView()) {
  g_object_set_data(G_OBJECT(view_), kOwnerKey, this);
  gtk_container_add(GTK_CONTAINER(container), GTK_WIDGET(view_));
}

GtkWebView::~GtkWebView() {
  g_object_set_data(G_OBJECT(view_), kOwnerKey, nullptr);
  g_signal_handlers_disconnect_by_data(view_, this);
  g_signal_handlers_disconnect_by_data(webkit_web_view_get_user_content_manager(view_), this);
  if (GtkWidget* parent = gtk_widget_get_parent(GTK_WIDGET(view_))) {
    gtk_container_remove(GTK_CONTAINER(parent), GTK_WIDGET(view_));
  }
  g_object_unref(view_);
}

GtkWidget* GtkWebView::widget() const { return GTK_WIDGET(view_); }

void GtkWebView::InitImpl() {
  WebKitSettings* settings = webkit_web_view_get_settings(view_);
  if (!options().userAgent.empty()) {
    webkit_settings_set_user_agent(settings, options().userAgent.c_str());
  }
  webkit_settings_set_enable_media_stream(settings, TRUE);
  webkit_settings_set_enable_javascript(settings, TRUE);
  if (options().transparent) {
    const GdkRGBA clear{0, 0, 0, 0};
    webkit_web_view_set_background_color(view_, &clear);
  }

  WebKitUserContentManager* manager = webkit_web_view_get_user_content_manager(view_);
  const std::string messageSignal = std::string("script-message-received::") + kMessageHandler;
  g_signal_connect(manager, messageSignal.c_str(), G_CALLBACK(Signals::OnScriptMessage), this);
  // Only the shell's own script world can post; the page's shim reaches it
  // through an event of the top frame's document, which no other frame sees.
  webkit_user_content_manager_register_script_message_handler_in_world(manager, kMessageHandler,
                                                                       kShellWorld);

  g_signal_connect(view_, "load-changed", G_CALLBACK(Signals::OnLoadChanged), this);
  g_signal_connect(view_, "load-failed", G_CALLBACK(Signals::OnLoadFailed), this);
  g_signal_connect(view_, "web-process-terminated", G_CALLBACK(Signals::OnWebProcessTerminated),
                   this);
  g_signal_connect(view_, "permission-request", G_CALLBACK(Signals::OnPermissionRequest), this);

  g_signal_connect(view_, "decide-policy", G_CALLBACK(Signals::OnDecidePolicy), this);

  served_ = ServedOptions(options());
  for (const auto& origin : served_.contentOrigins) AddContentOrigin(std::string(OriginOf(origin)));
  if (!served_.contentOrigins.empty())
    RegisterContentScheme(kContentScheme, Signals::ServedOptionsOf);
  InstallPageScripts();
}

void GtkWebView::ContentOriginsChangedImpl() { InstallPageScripts(); }

// The shim and its relay go into content documents only. The engine picks
// documents by scheme and host alone, so each script also checks the exact
// origin itself, before any script of the page can change what it sees.
void GtkWebView::InstallPageScripts() {
  WebKitUserContentManager* manager = webkit_web_view_get_user_content_manager(view_);
  webkit_user_content_manager_remove_all_scripts(manager);
  const auto origins = ContentOrigins();
  // An empty allow list would let the engine inject everywhere.
  if (origins.empty()) return;
  std::vector<std::string> patterns;
  for (const auto& origin : origins) patterns.push_back(EnginePattern(origin));
  std::vector<const char*> allowList;
  for (const auto& pattern : patterns) allowList.push_back(pattern.c_str());
  allowList.push_back(nullptr);
  // The character after the origin is a separator, or none (charAt gives
  // "", which includes() finds too).
  const std::string guard = "if (" + nlohmann::json(origins).dump(-1, ' ', true) +
                            ".some((o) => location.href.startsWith(o) && "
                            "'/?#'.includes(location.href.charAt(o.length)))) {\n";
  for (auto* script :
       {webkit_user_script_new(
            (guard + kMerolinCallScript + "}\n").c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
            WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, allowList.data(), nullptr),
        webkit_user_script_new_for_world(
            (guard + kMerolinRelayScript + "}\n").c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
            WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, kShellWorld, allowList.data(), nullptr)}) {
    webkit_user_content_manager_add_script(manager, script);
    webkit_user_script_unref(script);
  }
}

std::string GtkWebView::ServedAddress(const std::string& url) const {
  return OnScheme(url, served_, kContentScheme).value_or(url);
}

std::string GtkWebView::CurrentUrl() const {
  const char* uri = webkit_web_view_get_uri(view_);
  return uri ? uri : "";
}

// Answers carry the bridge's data: a foreign page never hears them.
void GtkWebView::EvaluateJsImpl(std::string_view script) {
  if (!IsContentAddress(CurrentUrl())) {
    AppLog::Warning("script for a foreign page dropped: " + std::string(OriginOf(CurrentUrl())));
    return;
  }
  webkit_web_view_evaluate_javascript(view_, script.data(), static_cast<gssize>(script.size()),
                                      nullptr, nullptr, nullptr, nullptr, nullptr);
}

void GtkWebView::LoadUrlImpl(const std::string& url) {
  webkit_web_view_load_uri(view_, ServedAddress(url).c_str());
}

void GtkWebView::SetMicrophoneAccessImpl(bool allowed) { microphoneAllowed_ = allowed; }

void GtkWebView::SetMarginsImpl(int left, int top, int right, int bottom) {
  GtkWidget* widget = GTK_WIDGET(view_);
  gtk_widget_set_margin_start(widget, left);
  gtk_widget_set_margin_top(widget, top);
  gtk_widget_set_margin_end(widget, right);
  gtk_widget_set_margin_bottom(widget, bottom);
}

void GtkWebView::SetTextZoomImpl(int percent) {
  webkit_settings_set_zoom_text_only(webkit_web_view_get_settings(view_), TRUE);
  webkit_web_view_set_zoom_level(view_, percent / 100.0);
}

void GtkWebView::SetVisibilityImpl(bool visible) {
  gtk_widget_set_visible(GTK_WIDGET(view_), visible);
}

bool GtkWebView::CanGoBackImpl() { return webkit_web_view_can_go_back(view_); }

void GtkWebView::GoBackImpl() { webkit_web_view_go_back(view_); }

void GtkWebView::SetInteractionEnabledImpl(bool enabled) {
  gtk_widget_set_sensitive(GTK_WIDGET(view_), enabled);
}

}  // namespace merolin::platform
