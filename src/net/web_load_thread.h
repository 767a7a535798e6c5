#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "net/web_async_request.h"
#include "net/web_client.h"

namespace ravix {

class InternalTick;

// One worker slot of the scheduler: not a thread, a state holder driven from
// the main thread by the scheduler's frame update and once-a-second tick. The
// transfer itself runs in the backend.
class WebLoadThread {
 public:
  // Restarts wait one second on `timers`.
  explicit WebLoadThread(InternalTick& timers) : timers_(timers) {}
  WebLoadThread(const WebLoadThread&) = delete;
  WebLoadThread& operator=(const WebLoadThread&) = delete;

  static bool IsDownloadFile(WebRequestType type) { return IsDownloadKind(type); }

  // Told when the slot is done with a request. `cannotStart`: the backend
  // could not be created or the download directory is missing, a failure no
  // retry can mend.
  std::function<void(const std::shared_ptr<WebAsyncRequest>&, bool cannotStart)> OnResultCallback;
  bool Runing() const { return Runing_; }

  void Start(std::shared_ptr<WebAsyncRequest> _request, float _timeout);
  void CheckState();
  void OnSecondTick();

  // The directory downloads go to when the options name none.
  static inline std::string DOWNLOAD_PATH;
  // Bytes received by every slot since start, and in the last second.
  static inline std::int64_t TotalDownloadSize = 0;
  static inline std::int64_t DownloadSpeed = 0;

 private:
  void StartRequest();
  int ReadyTimeout() const;
  void ResolveResult();
  std::optional<std::string> CheckResult();
  void Restart(const std::string& errorMsg);
  void Stop(std::optional<std::string> errorMsg, bool cannotStart = false);
  void DeleteFile(const std::string& path);
  const char* WebApi() const { return engineWebApi ? "True" : "False"; }

  InternalTick& timers_;
  bool Runing_ = false;
  std::shared_ptr<WebAsyncRequest> curRequest;
  std::unique_ptr<IWebClient> curHandle;
  float timeout = 0;
  std::int32_t retryTime = 0;
  std::string fileSavePath;
  std::string fileSavePathTemp;
  std::int32_t freezcheckTime = 10;
  bool loadLocal = false;
  std::int64_t curFileSize = 0;
  std::int64_t lastCountSize = 0;
  std::int64_t lastFreezCheckSize = 0;
  bool engineWebApi = true;
};

}  // namespace ravix
