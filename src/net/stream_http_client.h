#pragma once

#include <memory>
#include <string>

#include "net/web_client.h"
#include "platform/net/http_engine.h"

namespace ravix {

// Streams a download straight into a file. Serves only the download kinds
// (and audio); headers, method and bodies of the options are not used. The
// transfer is one of the engine's, under the engine's rules, so nothing here
// ever waits for it: the slot reads its state each frame, and letting go of
// it only asks the engine to end it.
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
  std::int64_t ContentLength() override;
  std::int64_t LoadBytesSize() override;
  std::int32_t ResponseCode() override;
  bool IsDone() override;
  float Progress() override;
  void Dispose() override;

 private:
  std::string Url;
  std::shared_ptr<const WebRequestExParam> Param;
  std::int32_t timeout_ = 0;
  std::string FilePath;
  WebRequestType curRequestType = WebRequestType::file;
  // Set before the transfer could start, or by Stop; otherwise the error is
  // the finished transfer's.
  std::optional<std::string> error_;
  std::shared_ptr<merolin::platform::HttpTransfer> transfer_;
  mutable std::map<std::string, std::string> responseHeader_;
};

}  // namespace ravix
