#pragma once

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/net/url.h"

namespace merolin::platform {

// When a transfer opens the file it writes its body to.
enum class FileOpening {
  // Created empty before the request goes out: whatever body the final
  // response has lands in it.
  AtStart,
  // Opened once a success (2xx) status has arrived, created when missing and
  // written from its start without being truncated first. Any other final
  // status ends the transfer with its headers, and no file is opened.
  OnSuccessStatus,
};

struct HttpRequestOptions {
  std::string url;
  std::string method = "GET";  // "HEAD" asks for the headers only
  std::vector<std::pair<std::string, std::string>> headers;
  std::optional<std::string> body;
  long timeoutSeconds = 0;  // whole transfer; 0: none
  // Empty: the body is kept in memory. Otherwise it is written to this file,
  // which is deleted when the transfer is aborted once it has opened it.
  std::filesystem::path filePath;
  FileOpening fileOpening = FileOpening::AtStart;
  // A redirect the policy refuses ends the transfer with the error
  // "refused redirect to " + the target.
  RedirectPolicy redirects = RedirectPolicy::Any;
};

constexpr bool IsSuccessStatus(long status) { return status >= 200 && status < 300; }

// How a finished transfer ended, in the engine's words.
enum class HttpResult { InProgress, Success, ConnectionError, ProtocolError, DataProcessingError };
std::string_view ToString(HttpResult result);

// One transfer of the engine. The engine's network thread fills it in; the
// main thread reads it. The status, the headers and the length of the
// response whose body is received are there as soon as its header block has
// arrived; everything but the live counters is final once IsDone() is true.
class HttpTransfer : public std::enable_shared_from_this<HttpTransfer> {
 public:
  bool IsDone() const { return done_.load(std::memory_order_acquire); }
  HttpResult result() const;
  // Empty on success; the failure text otherwise ("HTTP/1.1 404 Not Found"
  // for an error status, the transport's text for a network failure).
  std::string error() const;
  long responseCode() const { return responseCode_.load(std::memory_order_acquire); }
  // What the status line says after the code ("Not Found"); empty before the
  // response and for a protocol that has none.
  std::string reasonPhrase() const;
  // The announced body length; 0 while unknown.
  std::int64_t contentLength() const { return expected_.load(std::memory_order_acquire); }
  std::int64_t downloadedBytes() const { return downloaded_.load(std::memory_order_acquire); }
  // 0..1 while the body's length is known, 1 once done.
  float downloadProgress() const;
  // The last value of a response header (names compare case-insensitively).
  std::optional<std::string> GetResponseHeader(std::string_view name) const;
  // Every response header so far, in the order received.
  std::vector<std::pair<std::string, std::string>> responseHeaders() const;
  // The connection closed before the whole announced body arrived.
  bool truncated() const { return truncated_.load(std::memory_order_acquire); }
  // The body of a memory transfer, once done.
  const std::string& body() const { return body_; }

  // Ends the transfer early; the main thread no longer reads it afterwards.
  void Abort();

 private:
  friend class HttpEngine;

  mutable std::mutex mutex_;  // guards headers_, reason_, result_, error_
  std::vector<std::pair<std::string, std::string>> headers_;
  std::string reason_;
  HttpResult result_ = HttpResult::InProgress;
  std::string error_;
  // Net thread only. A response's headers are gathered here and published
  // when its header block ends, unless it is a redirect being followed or an
  // interim response: the main thread only ever sees the headers (and the
  // length) of the response whose body it is receiving.
  std::string statusLine_;
  std::vector<std::pair<std::string, std::string>> pendingHeaders_;
  bool inHeaderBlock_ = false;
  // How the transfer ends when the net thread stops it at a header block.
  HttpResult stoppedAs_ = HttpResult::InProgress;
  std::string stopError_;
  std::string body_;  // net thread until done
  std::atomic<bool> done_{false};
  std::atomic<bool> aborted_{false};
  std::atomic<bool> truncated_{false};
  std::atomic<long> responseCode_{0};
  std::atomic<std::int64_t> downloaded_{0};
  std::atomic<std::int64_t> expected_{0};
  HttpRequestOptions options_;
  std::FILE* file_ = nullptr;  // net thread only
  void* easy_ = nullptr;       // net thread only
  void* headerList_ = nullptr;
};

// The engine's web requests: every transfer of the process on one shared
// multi handle, driven by one network thread (never a thread per request).
class HttpEngine {
 public:
  static HttpEngine& Instance();

  std::shared_ptr<HttpTransfer> Start(HttpRequestOptions options);
  // A PEM file of the certificate authorities HTTPS servers are checked
  // against; the system's store when empty. Verification is always on.
  void SetCaBundle(std::filesystem::path bundle);

 private:
  friend class HttpTransfer;
  HttpEngine();
  class Impl;
  Impl* impl_;
};

}  // namespace merolin::platform
