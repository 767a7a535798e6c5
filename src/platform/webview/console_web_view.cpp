/*
 * Plays the part of a web engine on a text stream: scripts and loads are printed, and the outcome
 * of a load is reported as callbacks. LoadUrlImpl settles content, blank and unsupported addresses
 * on the spot but only records the result, while an http address starts a transfer. Update picks
 * up either kind and hands it to FinishLoad, so the host hears of the end of a load only from an
 * update. At most one load is in progress, and a new one replaces it.
 */
#include "platform/webview/console_web_view.h"

#include <utility>

#include "platform/net/http_engine.h"
#include "platform/webview/content_host.h"

namespace merolin::platform {
namespace {

constexpr long kLoadTimeoutSeconds = 30;

}  // namespace

ConsoleWebView::ConsoleWebView(std::FILE* output) : output_(output) {}

ConsoleWebView::~ConsoleWebView() {
  if (transfer_) transfer_->Abort();
}

void ConsoleWebView::PostFromPage(const std::string& message) {
  // The page is taken to be at the address last loaded, so a message is dropped when that address
  // is not content.
  DeliverMessageFrom(loadingUrl_, message);
}

void ConsoleWebView::AwaitCall(const std::string& function) {
  // awaitedCalls_ is the sum of the counts in this map; both must change together.
  ++awaited_[function];
  ++awaitedCalls_;
}

void ConsoleWebView::SettleAwaitedCall(std::string_view script) {
  constexpr std::string_view kGuarded = "if(window.";
  constexpr std::string_view kPlain = "window.";
  if (script.starts_with(kGuarded)) {
    script.remove_prefix(kGuarded.size());
  } else if (script.starts_with(kPlain)) {
    script.remove_prefix(kPlain.size());
  } else {
    return;
  }
  // The name ends at the first parenthesis, which fits both forms: "if(window.foo)window.foo(1)"
  // and "window.foo(1)" each give "foo". One script settles at most one awaited call.
  auto found = awaited_.find(std::string(script.substr(0, script.find_first_of("()"))));
  if (found == awaited_.end()) return;
  if (--found->second == 0) awaited_.erase(found);
  --awaitedCalls_;
}

void ConsoleWebView::ReportCrash() { DeliverError(kCrashError); }

void ConsoleWebView::WriteLine(std::string_view line) {
  // Written by length, since a string_view need not end in a null character.
  std::fwrite(line.data(), 1, line.size(), output_);
  std::fputc('\n', output_);
  std::fflush(output_);
}

void ConsoleWebView::EvaluateJsImpl(std::string_view script) {
  WriteLine(script);
  if (awaitedCalls_ > 0) SettleAwaitedCall(script);
}

void ConsoleWebView::LoadUrlImpl(const std::string& url) {
  WriteLine(":load " + url);
  if (transfer_) std::exchange(transfer_, nullptr)->Abort();
  loadingUrl_ = url;
  // Forgets an outcome recorded for the previous address but not yet reported, which would
  // otherwise be delivered for this one.
  loadPending_ = false;
  pendingError_.clear();
  DeliverStarted(url);
  // The outcome is reported from the next update, as an engine would.
  auto content = FindContentFile(url, options());
  switch (content.lookup) {
    case ContentLookup::Found:
      loadPending_ = true;
      pendingStatus_ = 200;
      return;
    case ContentLookup::Missing:
      loadPending_ = true;
      pendingStatus_ = 404;
      return;
    case ContentLookup::Refused:
      loadPending_ = true;
      pendingStatus_ = 0;
      pendingError_ = "refused content address: " + url;
      return;
    case ContentLookup::NotContent:
      break;
  }
  if (url == "about:blank") {
    loadPending_ = true;
    pendingStatus_ = 200;
    return;
  }
  // Comes after the content lookup, so a content origin on a scheme such as "hybrid" has been
  // answered by now.
  if (!url.starts_with("http://") && !url.starts_with("https://")) {
    loadPending_ = true;
    pendingStatus_ = 0;
    pendingError_ = "unsupported address: " + url;
    return;
  }
  HttpRequestOptions request;
  request.url = url;
  request.timeoutSeconds = kLoadTimeoutSeconds;
  transfer_ = HttpEngine::Instance().Start(std::move(request));
}

void ConsoleWebView::Update() {
  if (transfer_ && transfer_->IsDone()) {
    auto transfer = std::exchange(transfer_, nullptr);
    loadPending_ = true;
    pendingStatus_ = transfer->responseCode();
    if (pendingStatus_ == 0) pendingError_ = transfer->error();
  }
  if (!loadPending_) return;
  // Cleared before the callbacks run: one of them may load another page, and clearing afterwards
  // would lose that load's outcome.
  loadPending_ = false;
  FinishLoad(pendingStatus_);
}

void ConsoleWebView::FinishLoad(long status) {
  if (status == 0) {
    DeliverError(pendingError_);
    return;
  }
  // An error status still brings a page, so 404 delivers the HTTP error first and then loaded.
  // Only status 0 ends without loaded.
  if (status >= 400) DeliverHttpError(std::to_string(status));
  DeliverLoaded(loadingUrl_);
  loadedOnce_ = true;
}

}  // namespace merolin::platform
