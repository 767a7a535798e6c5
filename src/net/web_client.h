#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>

#include "net/web_request_types.h"

namespace ravix {

// One attempt of one load. The slot creates it, sets Timeout and (for
// downloads) FilePath, starts it, polls it every frame, reads the outcome and
// stops it. Main thread only.
class IWebClient {
 public:
  virtual ~IWebClient() = default;

  virtual const std::map<std::string, std::string>& responseHeader() const = 0;
  virtual std::int32_t Timeout() const = 0;
  virtual void SetTimeout(std::int32_t seconds) = 0;
  virtual void SetFilePath(std::string path) = 0;
  virtual std::optional<std::string> Error() const = 0;
  virtual void Stop() = 0;
  virtual void StartRequest(WebRequestType type) = 0;
  virtual WebData GetData() = 0;
  virtual std::int64_t ContentLength() = 0;
  virtual std::int64_t LoadBytesSize() = 0;
  virtual std::int32_t ResponseCode() = 0;
  virtual bool IsDone() = 0;
  virtual float Progress() = 0;
  // Releases the receiver (closing a download file).
  virtual void Dispose() = 0;
};

}  // namespace ravix
