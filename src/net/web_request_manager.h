#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include "net/web_async_option.h"
#include "net/web_load_thread.h"

namespace ravix {

class InternalPlayerLoop;
class InternalTick;

// Requests waiting for a slot, by key, walked in the order they arrived.
class PendingRequests {
 public:
  std::shared_ptr<WebAsyncRequest> Find(const std::string& key) const;
  void Add(const std::shared_ptr<WebAsyncRequest>& request);
  void Remove(const std::string& key);
  bool empty() const { return order_.empty(); }
  const std::vector<std::shared_ptr<WebAsyncRequest>>& inOrder() const { return order_; }

 private:
  std::vector<std::shared_ptr<WebAsyncRequest>> order_;
  std::unordered_map<std::string, std::shared_ptr<WebAsyncRequest>> byKey_;
};

// The one scheduler of every HTTP load of the app: merges loads of the same
// resource, limits how many run at once per kind (10 data, 5 file, 1
// background), retries, detects stalls and checks downloaded sizes. Main
// thread only.
class WebRequestManager {
 public:
  static WebRequestManager& instance();

  std::shared_ptr<WebAsyncOption> Load(const std::string& _url, WebRequestType _type,
                                       std::shared_ptr<const WebRequestExParam> _exParam = nullptr);

  void Update();
  void OnSecondTick();
  void ResetTickCallback();
  std::int32_t TickCount() const { return TickCount_; }

  // Slots of `type`'s kind that are running now.
  std::size_t RunningSlots(WebRequestType type) const;

 private:
  WebRequestManager();

  std::string KeyOf(const std::string& url, const WebRequestExParam* exParam);
  std::shared_ptr<WebAsyncRequest> FindRequest(const std::string& key);
  PendingRequests& PendingOf(WebRequestType type);
  std::vector<std::unique_ptr<WebLoadThread>>& SlotsOf(WebRequestType type);
  void NotifyRequest(const std::shared_ptr<WebAsyncRequest>& request);
  void NotifyRequest(WebRequestType type);
  WebLoadThread* GetFreeThread(const std::shared_ptr<WebAsyncRequest>& request);
  std::shared_ptr<WebAsyncRequest> GetFreeRequest(const PendingRequests& pending);
  void OnRequestResult(const std::shared_ptr<WebAsyncRequest>& request, bool cannotStart);
  void RetryErrorRequest();

  std::vector<std::unique_ptr<WebLoadThread>> dataThreadList;
  std::vector<std::unique_ptr<WebLoadThread>> fileThreadList;
  std::vector<std::unique_ptr<WebLoadThread>> backgroundThreadList;
  PendingRequests dataRequestList;
  PendingRequests fileRequestList;
  PendingRequests backgroundList;
  std::vector<std::shared_ptr<WebAsyncRequest>> reTryList;
  float timeout = 10;
  std::int32_t retryTime = 5;
  std::int32_t TickCount_ = 0;
  std::int32_t tickId = 0;
  bool tickArmed_ = false;
  InternalPlayerLoop* playerLoop;
  InternalTick* tick;
  std::int32_t loopID = 0;
  std::int64_t lastDownloadSize = 0;
  std::int32_t downloadSpeed = 0;
  static inline std::int32_t GID = 0;
};

}  // namespace ravix
