/*
 * Runs one download as an engine transfer that writes to a file, and answers the slot's polling
 * from that transfer. A failure before the transfer exists is kept in error_, which also makes
 * IsDone true, so the slot meets it on its next poll like any other failed load. Once a transfer
 * has finished it is kept, so its code, sizes and headers can still be read after Dispose.
 */
#include "net/stream_http_client.h"

#include <algorithm>
#include <filesystem>

#include "framework/debugger.h"
#include "platform/text.h"

namespace ravix {
namespace {

using merolin::platform::HttpResult;
using merolin::platform::IsSuccessStatus;

}  // namespace

StreamHttpClient::StreamHttpClient(std::string url, std::shared_ptr<const WebRequestExParam> param)
    : Url(std::move(url)), Param(std::move(param)) {}

StreamHttpClient::~StreamHttpClient() { Dispose(); }

const std::map<std::string, std::string>& StreamHttpClient::responseHeader() const {
  // Without a transfer the map from the last call is returned, so headers read earlier outlive an
  // aborted transfer.
  if (!transfer_ || !Param || !Param->ResponseHeader) return responseHeader_;
  auto headers = transfer_->responseHeaders();
  // Rebuilt on each call, so a reference from an earlier call sees its entries replaced.
  responseHeader_.clear();
  for (const auto& name : *Param->ResponseHeader) {
    auto found = std::find_if(headers.begin(), headers.end(), [&](const auto& header) {
      return merolin::platform::text::EqualsIgnoreCase(header.first, name) &&
             !header.second.empty();
    });
    // Stored under the spelling the options asked for, not the server's; a header that is missing
    // or empty gets no entry.
    if (found != headers.end()) responseHeader_.emplace(name, found->second);
  }
  return responseHeader_;
}

std::optional<std::string> StreamHttpClient::Error() const {
  if (error_ || !transfer_ || !transfer_->IsDone() || transfer_->result() == HttpResult::Success) {
    return error_;
  }
  // A status that got no file is told by its reason phrase; a transfer that
  // failed otherwise (a refused redirect among them) by the engine's text.
  auto reason = transfer_->reasonPhrase();
  if (!reason.empty() && !IsSuccessStatus(transfer_->responseCode())) return reason;
  return transfer_->error();
}

bool StreamHttpClient::IsDone() {
  return Error().has_value() || (transfer_ && transfer_->IsDone());
}

std::int64_t StreamHttpClient::ContentLength() {
  return transfer_ ? transfer_->contentLength() : 0;
}

std::int64_t StreamHttpClient::LoadBytesSize() {
  return transfer_ ? transfer_->downloadedBytes() : 0;
}

std::int32_t StreamHttpClient::ResponseCode() {
  return transfer_ ? static_cast<std::int32_t>(transfer_->responseCode()) : 0;
}

float StreamHttpClient::Progress() { return transfer_ ? transfer_->downloadProgress() : 0.0f; }

void StreamHttpClient::StartRequest(WebRequestType type) {
  curRequestType = type;
  // These kinds expect their data in memory, while GetData here returns a file path.
  if (type == WebRequestType::text || type == WebRequestType::bytes ||
      type == WebRequestType::texture) {
    error_ = std::string("httpClient cant resolve ") + ToString(type);
    Debugger::LogError(this, *error_);
    return;
  }
  if (FilePath.empty()) {
    error_ = "no file to download " + Url + " to";
    return;
  }
  auto dir = std::filesystem::path(FilePath).parent_path();
  std::error_code error;
  // A directory that already exists is not an error; a path without a directory part skips this
  // step.
  if (!dir.empty()) std::filesystem::create_directories(dir, error);
  if (error) {
    error_ = "cannot create " + dir.string() + ": " + error.message();
    return;
  }
  merolin::platform::HttpRequestOptions request;
  request.url = Url;
  request.timeoutSeconds = timeout_;
  request.filePath = FilePath;
  request.fileOpening = merolin::platform::FileOpening::OnSuccessStatus;
  if (Param) request.redirects = Param->redirectPolicy;
  transfer_ = merolin::platform::HttpEngine::Instance().Start(std::move(request));
}

void StreamHttpClient::Dispose() {
  // Only a running transfer is aborted and dropped. WebLoadThread disposes of a finished one
  // before moving the file and reads its response code afterwards.
  if (!transfer_ || transfer_->IsDone()) return;
  transfer_->Abort();
  transfer_.reset();
}

void StreamHttpClient::Stop() {
  bool finished = IsDone();
  Dispose();
  // A load that succeeded or failed keeps its own outcome; one still running, or never started,
  // reports this text.
  if (!finished) error_ = "cancelled";
}

}  // namespace ravix
