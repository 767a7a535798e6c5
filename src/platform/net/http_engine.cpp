#include "platform/net/http_engine.h"

#include <curl/curl.h>

#include <algorithm>
#include <array>
#include <charconv>
#include <cstdio>
#include <thread>
#include <unordered_map>

#include "platform/log/app_log.h"
#include "platform/paths.h"
#include "platform/runtime/main_thread_context.h"
#include "platform/text.h"

namespace merolin::platform {
namespace {

// Large reads keep a loopback download from being limited by the number of
// write callbacks.
constexpr long kBufferSize = 512 * 1024;

// "HTTP/1.1 404 Not Found" -> "Not Found".
std::string_view ReasonOf(std::string_view statusLine) {
  auto code = statusLine.find(' ');
  auto reason = code == std::string_view::npos ? code : statusLine.find(' ', code + 1);
  return reason == std::string_view::npos ? std::string_view()
                                          : text::Trim(statusLine.substr(reason));
}

}  // namespace

std::string_view ToString(HttpResult result) {
  switch (result) {
    case HttpResult::InProgress:
      return "InProgress";
    case HttpResult::Success:
      return "Success";
    case HttpResult::ConnectionError:
      return "ConnectionError";
    case HttpResult::ProtocolError:
      return "ProtocolError";
    case HttpResult::DataProcessingError:
      return "DataProcessingError";
  }
  return "InProgress";
}

HttpResult HttpTransfer::result() const {
  std::lock_guard lock(mutex_);
  return result_;
}

std::string HttpTransfer::error() const {
  std::lock_guard lock(mutex_);
  return error_;
}

float HttpTransfer::downloadProgress() const {
  if (IsDone()) return 1.0f;
  auto expected = expected_.load(std::memory_order_acquire);
  if (expected <= 0) return 0.0f;
  return std::min(1.0f, static_cast<float>(downloadedBytes()) / static_cast<float>(expected));
}

std::string HttpTransfer::reasonPhrase() const {
  std::lock_guard lock(mutex_);
  return reason_;
}

std::vector<std::pair<std::string, std::string>> HttpTransfer::responseHeaders() const {
  std::lock_guard lock(mutex_);
  return headers_;
}

std::optional<std::string> HttpTransfer::GetResponseHeader(std::string_view name) const {
  std::lock_guard lock(mutex_);
  for (auto it = headers_.rbegin(); it != headers_.rend(); ++it) {
    if (text::EqualsIgnoreCase(it->first, name)) return it->second;
  }
  return std::nullopt;
}

class HttpEngine::Impl {
 public:
  Impl() {
    curl_global_init(CURL_GLOBAL_DEFAULT);
    multi_ = curl_multi_init();
    thread_ = std::thread([this] { Run(); });
    // The network thread lives as long as the process.
    thread_.detach();
  }

  std::shared_ptr<HttpTransfer> Start(HttpRequestOptions options) {
    auto transfer = std::make_shared<HttpTransfer>();
    transfer->options_ = std::move(options);
    {
      std::lock_guard lock(mutex_);
      toAdd_.push_back(transfer);
    }
    curl_multi_wakeup(multi_);
    return transfer;
  }

  void Abort(const std::shared_ptr<HttpTransfer>& transfer) {
    {
      std::lock_guard lock(mutex_);
      toAbort_.push_back(transfer);
    }
    curl_multi_wakeup(multi_);
  }

  void SetCaBundle(std::filesystem::path bundle) {
    std::lock_guard lock(mutex_);
    caBundle_ = std::move(bundle);
  }

 private:
  static std::size_t OnHeader(char* data, std::size_t size, std::size_t count, void* user) {
    auto* transfer = static_cast<HttpTransfer*>(user);
    std::size_t bytes = size * count;
    std::string_view line(data, bytes);
    if (line.starts_with("HTTP/")) {
      transfer->statusLine_ = std::string(text::Trim(line));
      transfer->pendingHeaders_.clear();
      transfer->inHeaderBlock_ = true;
      return bytes;
    }
    if (text::Trim(line).empty()) {
      if (!transfer->inHeaderBlock_) return bytes;
      transfer->inHeaderBlock_ = false;
      // Returning less than was given aborts the transfer.
      return EndHeaderBlock(*transfer) ? bytes : 0;
    }
    auto colon = line.find(':');
    if (colon == std::string_view::npos) return bytes;
    std::pair<std::string, std::string> header(text::Trim(line.substr(0, colon)),
                                               text::Trim(line.substr(colon + 1)));
    if (transfer->inHeaderBlock_) {
      transfer->pendingHeaders_.push_back(std::move(header));
      return bytes;
    }
    // Trailers of a chunked body, and what a file: transfer tells of its file.
    if (auto length = ContentLength(header)) {
      transfer->expected_.store(*length, std::memory_order_release);
    }
    std::lock_guard lock(transfer->mutex_);
    transfer->headers_.push_back(std::move(header));
    return bytes;
  }

  static std::optional<std::int64_t> ContentLength(
      const std::pair<std::string, std::string>& header) {
    std::int64_t length = 0;
    const auto& value = header.second;
    if (!text::EqualsIgnoreCase(header.first, "Content-Length") ||
        std::from_chars(value.data(), value.data() + value.size(), length).ec != std::errc{}) {
      return std::nullopt;
    }
    return length;
  }

  // False when the transfer must end: a redirect the policy refuses, or a
  // status that gets no file.
  static bool EndHeaderBlock(HttpTransfer& transfer) {
    auto headers = std::exchange(transfer.pendingHeaders_, {});
    long status = 0;
    curl_easy_getinfo(static_cast<CURL*>(transfer.easy_), CURLINFO_RESPONSE_CODE, &status);
    if (status < 200) return true;  // an interim response: the real one follows
    if (status < 400 && status >= 300) {
      // libcurl follows every redirect whose first non-empty Location names
      // a place: it is never the response the transfer ends with.
      auto location = std::find_if(headers.begin(), headers.end(), [](const auto& header) {
        return text::EqualsIgnoreCase(header.first, "Location") && !header.second.empty();
      });
      if (location != headers.end()) return AllowRedirect(transfer, location->second);
    }
    std::int64_t expected = 0;
    for (const auto& header : headers) expected = ContentLength(header).value_or(expected);
    transfer.expected_.store(expected, std::memory_order_release);
    transfer.responseCode_.store(status, std::memory_order_release);
    {
      std::lock_guard lock(transfer.mutex_);
      transfer.headers_ = std::move(headers);
      transfer.reason_ = ReasonOf(transfer.statusLine_);
    }
    const auto& options = transfer.options_;
    if (options.filePath.empty() || options.fileOpening != FileOpening::OnSuccessStatus) {
      return true;
    }
    if (!IsSuccessStatus(status)) {
      return StopAtHeaders(transfer, HttpResult::ProtocolError, transfer.statusLine_);
    }
    return OpenFile(transfer) || StopAtHeaders(transfer, HttpResult::DataProcessingError,
                                               "cannot open " + options.filePath.string());
  }

  // Always false: what a header callback returns to end the transfer.
  static bool StopAtHeaders(HttpTransfer& transfer, HttpResult result, std::string error) {
    transfer.stoppedAs_ = result;
    transfer.stopError_ = std::move(error);
    return false;
  }

  static bool OpenFile(HttpTransfer& transfer) {
    const auto& path = transfer.options_.filePath;
    if (transfer.options_.fileOpening == FileOpening::OnSuccessStatus) {
      transfer.file_ = std::fopen(path.c_str(), "r+b");
      if (transfer.file_) return true;
    }
    transfer.file_ = std::fopen(path.c_str(), "wb");
    return transfer.file_ != nullptr;
  }

  static bool AllowRedirect(HttpTransfer& transfer, const std::string& location) {
    const auto& options = transfer.options_;
    if (options.redirects == RedirectPolicy::Any) return true;
    const char* current = nullptr;
    curl_easy_getinfo(static_cast<CURL*>(transfer.easy_), CURLINFO_EFFECTIVE_URL, &current);
    auto target = ResolveUrl(current ? current : options.url, location);
    if (target && RedirectAllowed(options.redirects, options.url, *target)) {
      return true;
    }
    return StopAtHeaders(transfer, HttpResult::ProtocolError,
                         "refused redirect to " + target.value_or(location));
  }

  static std::size_t OnBody(char* data, std::size_t size, std::size_t count, void* user) {
    auto* transfer = static_cast<HttpTransfer*>(user);
    std::size_t bytes = size * count;
    if (transfer->aborted_.load(std::memory_order_relaxed)) return 0;
    if (transfer->file_) {
      if (std::fwrite(data, 1, bytes, transfer->file_) != bytes) return 0;
    } else {
      transfer->body_.append(data, bytes);
    }
    transfer->downloaded_.fetch_add(static_cast<std::int64_t>(bytes), std::memory_order_release);
    return bytes;
  }

  // Returns false (and finishes the transfer) when it cannot even start.
  bool Prepare(const std::shared_ptr<HttpTransfer>& transfer, const std::filesystem::path& ca) {
    auto& options = transfer->options_;
    CURL* easy = curl_easy_init();
    transfer->easy_ = easy;
    // The built-in files of a phone build are named by their path, which the
    // engine reads as the local file it is.
    if (options.url.starts_with('/')) options.url = FileUrl(options.url);
    curl_easy_setopt(easy, CURLOPT_URL, options.url.c_str());
    curl_easy_setopt(easy, CURLOPT_PROTOCOLS_STR, "http,https,file");
    curl_easy_setopt(easy, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(easy, CURLOPT_FOLLOWLOCATION, 1L);
    curl_easy_setopt(easy, CURLOPT_MAXREDIRS, 32L);
    curl_easy_setopt(easy, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(easy, CURLOPT_BUFFERSIZE, kBufferSize);
    curl_easy_setopt(easy, CURLOPT_TIMEOUT, options.timeoutSeconds);
    curl_easy_setopt(easy, CURLOPT_ERRORBUFFER, errorBuffers_[easy].data());
    if (!ca.empty()) curl_easy_setopt(easy, CURLOPT_CAINFO, ca.c_str());
    curl_easy_setopt(easy, CURLOPT_HEADERFUNCTION, &Impl::OnHeader);
    curl_easy_setopt(easy, CURLOPT_HEADERDATA, transfer.get());
    curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, &Impl::OnBody);
    curl_easy_setopt(easy, CURLOPT_WRITEDATA, transfer.get());
    curl_easy_setopt(easy, CURLOPT_PRIVATE, transfer.get());

    curl_slist* headers = nullptr;
    for (const auto& [name, value] : options.headers) {
      headers = curl_slist_append(headers, (name + ": " + value).c_str());
    }
    // No waiting for "100 Continue" before a body.
    headers = curl_slist_append(headers, "Expect:");
    transfer->headerList_ = headers;
    curl_easy_setopt(easy, CURLOPT_HTTPHEADER, headers);

    if (options.method == "HEAD") {
      curl_easy_setopt(easy, CURLOPT_NOBODY, 1L);
    } else {
      if (options.body) {
        curl_easy_setopt(easy, CURLOPT_POSTFIELDSIZE_LARGE,
                         static_cast<curl_off_t>(options.body->size()));
        curl_easy_setopt(easy, CURLOPT_POSTFIELDS, options.body->data());
      }
      if (options.method != "GET" || options.body) {
        curl_easy_setopt(easy, CURLOPT_CUSTOMREQUEST, options.method.c_str());
      }
    }

    // A local file has no status to wait for.
    bool atStart = options.fileOpening == FileOpening::AtStart ||
                   text::StartsWithIgnoreCase(options.url, "file:");
    if (!options.filePath.empty() && atStart && !OpenFile(*transfer)) {
      Finish(transfer, CURLE_WRITE_ERROR, "cannot open " + options.filePath.string());
      return false;
    }
    return true;
  }

  void Finish(const std::shared_ptr<HttpTransfer>& transfer, CURLcode code,
              std::string failure = {}) {
    auto* easy = static_cast<CURL*>(transfer->easy_);
    bool aborted = transfer->aborted_.load(std::memory_order_relaxed);
    bool opened = transfer->file_ != nullptr;
    bool fileOk = !opened || std::fclose(transfer->file_) == 0;
    transfer->file_ = nullptr;
    if (aborted && opened) {
      std::error_code ignored;
      std::filesystem::remove(transfer->options_.filePath, ignored);
    }

    long status = 0;
    const char* scheme = nullptr;
    if (easy) {
      curl_easy_getinfo(easy, CURLINFO_RESPONSE_CODE, &status);
      curl_easy_getinfo(easy, CURLINFO_SCHEME, &scheme);
    }
    bool local = scheme && text::EqualsIgnoreCase(scheme, "file");
    // A file read in full is as good as a 200 from a server.
    if (local && code == CURLE_OK) status = 200;

    HttpResult result = HttpResult::Success;
    std::string error;
    if (!failure.empty()) {
      result = HttpResult::DataProcessingError;
      error = std::move(failure);
    } else if (transfer->stoppedAs_ != HttpResult::InProgress) {
      result = transfer->stoppedAs_;
      error = transfer->stopError_;
    } else if (code == CURLE_WRITE_ERROR || !fileOk) {
      result = HttpResult::DataProcessingError;
      error = "cannot write the received data";
    } else if (code != CURLE_OK) {
      result = HttpResult::ConnectionError;
      if (code == CURLE_PARTIAL_FILE) transfer->truncated_.store(true, std::memory_order_release);
      const auto& buffer = errorBuffers_[easy];
      error = buffer[0] ? std::string(buffer.data()) : curl_easy_strerror(code);
    } else if (status >= 400) {
      result = HttpResult::ProtocolError;
      error = transfer->statusLine_.empty() ? "HTTP error " + std::to_string(status)
                                            : transfer->statusLine_;
    }
    {
      std::lock_guard lock(transfer->mutex_);
      transfer->result_ = result;
      transfer->error_ = std::move(error);
    }
    transfer->responseCode_.store(status, std::memory_order_release);
    if (easy) {
      curl_multi_remove_handle(multi_, easy);
      curl_easy_cleanup(easy);
      errorBuffers_.erase(easy);
      running_.erase(easy);
    }
    curl_slist_free_all(static_cast<curl_slist*>(transfer->headerList_));
    transfer->headerList_ = nullptr;
    transfer->easy_ = nullptr;
    transfer->done_.store(true, std::memory_order_release);
    MainThreadContext::Instance().Wake();
  }

  void Run() {
    for (;;) {
      std::vector<std::shared_ptr<HttpTransfer>> adding;
      std::vector<std::shared_ptr<HttpTransfer>> aborting;
      std::filesystem::path ca;
      {
        std::lock_guard lock(mutex_);
        adding.swap(toAdd_);
        aborting.swap(toAbort_);
        ca = caBundle_;
      }
      for (auto& transfer : adding) {
        if (!Prepare(transfer, ca)) continue;
        auto* easy = static_cast<CURL*>(transfer->easy_);
        running_[easy] = transfer;
        curl_multi_add_handle(multi_, easy);
      }
      for (auto& transfer : aborting) {
        if (transfer->easy_ && running_.count(static_cast<CURL*>(transfer->easy_))) {
          Finish(transfer, CURLE_ABORTED_BY_CALLBACK, "aborted");
        }
      }
      int active = 0;
      curl_multi_perform(multi_, &active);
      int queued = 0;
      while (CURLMsg* message = curl_multi_info_read(multi_, &queued)) {
        if (message->msg != CURLMSG_DONE) continue;
        auto found = running_.find(message->easy_handle);
        if (found == running_.end()) continue;
        auto transfer = found->second;
        Finish(transfer, message->data.result);
      }
      curl_multi_poll(multi_, nullptr, 0, 1000, nullptr);
    }
  }

  CURLM* multi_ = nullptr;
  std::thread thread_;
  std::mutex mutex_;
  std::vector<std::shared_ptr<HttpTransfer>> toAdd_;
  std::vector<std::shared_ptr<HttpTransfer>> toAbort_;
  std::filesystem::path caBundle_;
  // Network thread only.
  std::unordered_map<CURL*, std::shared_ptr<HttpTransfer>> running_;
  std::unordered_map<CURL*, std::array<char, CURL_ERROR_SIZE>> errorBuffers_;
};

HttpEngine& HttpEngine::Instance() {
  static auto* engine = new HttpEngine();
  return *engine;
}

HttpEngine::HttpEngine() : impl_(new Impl()) {}

std::shared_ptr<HttpTransfer> HttpEngine::Start(HttpRequestOptions options) {
  return impl_->Start(std::move(options));
}

void HttpEngine::SetCaBundle(std::filesystem::path bundle) {
  impl_->SetCaBundle(std::move(bundle));
}

void HttpTransfer::Abort() {
  aborted_.store(true, std::memory_order_relaxed);
  HttpEngine::Instance().impl_->Abort(shared_from_this());
}

}  // namespace merolin::platform
