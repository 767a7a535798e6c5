#include "platform/webview/console_web_view.h"

#include <utility>

#include "platform/log/app_log.h"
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

void ConsoleWebView::PostFromPage(std::string message) {
  if (!loadedOnce_) {
    held_.push_back(std::move(message));
    return;
  }
  DeliverMessage(message);
}

void ConsoleWebView::ReportCrash() { DeliverError(kCrashError); }

void ConsoleWebView::WriteLine(std::string_view line) {
  std::fwrite(line.data(), 1, line.size(), output_);
  std::fputc('\n', output_);
  std::fflush(output_);
}

void ConsoleWebView::EvaluateJsImpl(std::string_view script) { WriteLine(script); }

void ConsoleWebView::LoadUrlImpl(const std::string& url) {
  WriteLine(":load " + url);
  if (transfer_) std::exchange(transfer_, nullptr)->Abort();
  loadingUrl_ = url;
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
  loadPending_ = false;
  FinishLoad(pendingStatus_);
}

void ConsoleWebView::FinishLoad(long status) {
  if (status == 0) {
    DeliverError(pendingError_);
    return;
  }
  if (status >= 400) DeliverHttpError(std::to_string(status));
  DeliverLoaded(loadingUrl_);
  if (loadedOnce_) return;
  loadedOnce_ = true;
  AppLog::Debug("first page loaded; posting " + std::to_string(held_.size()) + " held messages");
  while (!held_.empty()) {
    auto message = std::move(held_.front());
    held_.pop_front();
    DeliverMessage(message);
  }
}

}  // namespace merolin::platform
