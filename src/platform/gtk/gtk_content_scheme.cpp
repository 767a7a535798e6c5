#include "platform/gtk/gtk_content_scheme.h"

#include <webkit2/webkit2.h>

#include <filesystem>
#include <mutex>
#include <string>
#include <string_view>
#include <system_error>

#include "platform/content_files.h"
#include "platform/log/app_log.h"
#include "platform/webview/content_host.h"

namespace merolin::platform {
namespace {

ContentOptionsOf optionsOfView = nullptr;

// fetch() reads Content-Type from the headers, not from the response's own
// content type, so both are set.
void Respond(WebKitURISchemeRequest* request, GInputStream* body, gint64 length, guint status,
             std::string_view contentType) {
  const std::string type(contentType);
  WebKitURISchemeResponse* response = webkit_uri_scheme_response_new(body, length);
  webkit_uri_scheme_response_set_status(response, status, nullptr);
  webkit_uri_scheme_response_set_content_type(response, type.c_str());
  SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  soup_message_headers_append(headers, "Content-Type", type.c_str());
  for (const auto& [name, value] : content::kAnswerHeaders) {
    soup_message_headers_append(headers, std::string(name).c_str(), std::string(value).c_str());
  }
  webkit_uri_scheme_response_set_http_headers(response, headers);
  webkit_uri_scheme_request_finish_with_response(request, response);
  g_object_unref(response);
}

void Refuse(WebKitURISchemeRequest* request, const std::string& reason) {
  GError* error = g_error_new_literal(G_IO_ERROR, G_IO_ERROR_PERMISSION_DENIED, reason.c_str());
  webkit_uri_scheme_request_finish_error(request, error);
  g_error_free(error);
}

void RespondNotFound(WebKitURISchemeRequest* request) {
  static constexpr std::string_view kBody = "Not Found";
  GInputStream* body = g_memory_input_stream_new_from_data(kBody.data(), kBody.size(), nullptr);
  Respond(request, body, static_cast<gint64>(kBody.size()), 404, "text/plain; charset=utf-8");
  g_object_unref(body);
}

// The origin-form target of `url` ("/path?query"), as a server would see it.
std::string TargetOf(std::string_view url) {
  const size_t authority = url.find("://");
  const size_t start =
      authority == std::string_view::npos ? 0 : url.find_first_of("/?#", authority + 3);
  if (start == std::string_view::npos) return "/";
  std::string target(url.substr(start));
  if (target.front() != '/') target.insert(0, "/");
  return target;
}

void AnswerContent(WebKitURISchemeRequest* request, const WebViewOptions& options) {
  std::string url = webkit_uri_scheme_request_get_uri(request);
  // Which addresses are content is the host's rule; which file one names is
  // the rule the loopback server follows too.
  if (FindContentFile(url, options).lookup == ContentLookup::NotContent) {
    Refuse(request, "not a content address: " + url);
    return;
  }
  const auto target = content::ParseTarget(TargetOf(url));
  if (target.verdict != content::PathVerdict::kOk) {
    Refuse(request, "refused content address: " + url);
    return;
  }
  const std::string relative =
      target.directory ? content::IndexOf(target.relative) : target.relative;
  std::filesystem::path file;
  if (content::ResolveUnderRoot(options.contentDirectory, relative, file) !=
      content::ResolveResult::kFile) {
    RespondNotFound(request);
    return;
  }
  std::error_code sizeError;
  auto size = std::filesystem::file_size(file, sizeError);
  GFile* handle = g_file_new_for_path(file.c_str());
  GError* error = nullptr;
  GFileInputStream* body = g_file_read(handle, nullptr, &error);
  g_object_unref(handle);
  if (!body || sizeError) {
    // It was there a moment ago; the page sees what a server would answer.
    AppLog::Warning("content file unreadable: " + file.string());
    if (error) g_error_free(error);
    if (body) g_object_unref(body);
    RespondNotFound(request);
    return;
  }
  // The name links led to, when they did: its extension decides the type.
  Respond(request, G_INPUT_STREAM(body), static_cast<gint64>(size), 200,
          content::ContentTypeFor(file.native()));
  g_object_unref(body);
}

void OnContentRequest(WebKitURISchemeRequest* request, gpointer) {
  WebKitWebView* view = webkit_uri_scheme_request_get_web_view(request);
  const WebViewOptions* options = view ? optionsOfView(view) : nullptr;
  if (!options) {
    Refuse(request, "no web view answers this content address");
    return;
  }
  AnswerContent(request, *options);
}

}  // namespace

void RegisterContentScheme(const char* scheme, ContentOptionsOf optionsOf) {
  static std::once_flag once;
  std::call_once(once, [&] {
    optionsOfView = optionsOf;
    WebKitWebContext* context = webkit_web_context_get_default();
    webkit_web_context_register_uri_scheme(context, scheme, OnContentRequest, nullptr, nullptr);
    // Secure, so that the page may ask for the microphone.
    WebKitSecurityManager* security = webkit_web_context_get_security_manager(context);
    webkit_security_manager_register_uri_scheme_as_secure(security, scheme);
    webkit_security_manager_register_uri_scheme_as_cors_enabled(security, scheme);
  });
}

}  // namespace merolin::platform
