#pragma once

#include <atomic>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "net/web_client.h"

namespace ravix {

// Streams a download straight into a file on a worker thread. Serves only
// the download kinds (and audio); headers, method, bodies and the time-out of
// the options are not used.
class StreamHttpClient final : public IWebClient {
 public:
  StreamHttpClient(std::string url, std::shared_ptr<const WebRequestExParam> param);
  ~StreamHttpClient() override;

  const std::map<std::string, std::string>& responseHeader() const override;
  std::int32_t Timeout() const override { return timeout_; }
  void SetTimeout(std::int32_t seconds) override { timeout_ = seconds; }
  void SetFilePath(std::string path) override { FilePath = std::move(path); }
  std::optional<std::string> Error() const override;
  void Stop() override;
  void StartRequest(WebRequestType type) override;
  WebData GetData() override { return FilePath; }
  std::int64_t ContentLength() override { return shared_->totalLength.load(); }
  std::int64_t LoadBytesSize() override { return shared_->loadBytesSize.load(); }
  std::int32_t ResponseCode() override { return shared_->statusCode.load(); }
  bool IsDone() override;
  float Progress() override;
  void Dispose() override;

 private:
  // What the worker thread writes and the main thread reads.
  struct Shared {
    std::mutex mutex;
    std::optional<std::string> error;
    std::map<std::string, std::string> responseHeader;
    std::atomic<bool> isDone{false};
    std::atomic<bool> cancelled{false};
    std::atomic<std::int32_t> statusCode{0};
    std::atomic<std::int64_t> totalLength{0};
    std::atomic<std::int64_t> loadBytesSize{0};
  };

  static void Download(std::shared_ptr<Shared> shared, std::string url, std::string path,
                       std::shared_ptr<const WebRequestExParam> param);

  std::string Url;
  std::shared_ptr<const WebRequestExParam> Param;
  std::int32_t timeout_ = 0;
  std::string FilePath;
  WebRequestType curRequestType = WebRequestType::file;
  std::shared_ptr<Shared> shared_ = std::make_shared<Shared>();
  mutable std::map<std::string, std::string> headersCopy_;
  std::thread worker_;
};

}  // namespace ravix
