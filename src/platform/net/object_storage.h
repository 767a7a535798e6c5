#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace merolin::platform {

class HttpTransfer;

// Temporary credentials handed out by the signing service. The key and the
// token never reach a log line.
struct StorageCredentials {
  std::string secretId{}, secretKey{}, sessionToken{};
  std::int64_t expiredTime = 0;  // seconds since the epoch
};

struct StoragePutResult {
  long status = 0;  // 0 when no answer came
  // Empty on 200. Otherwise "HTTP <status>", followed by the code and message
  // of the service's XML error when it sent one; or the transport's text
  // when there was no answer.
  std::string description{};
};

// One PUT in flight. Poll IsDone() on the main thread; result() is final once
// it is true.
class StorageUpload {
 public:
  explicit StorageUpload(std::shared_ptr<HttpTransfer> transfer);
  bool IsDone() const;
  StoragePutResult result() const;
  // Ends the transfer; the upload is then done with status 0, "aborted".
  void Abort();

 private:
  std::shared_ptr<HttpTransfer> transfer_;
  bool aborted_ = false;
};

using HttpParameters = std::vector<std::pair<std::string, std::string>>;

// The storage's XML API on the engine's transfers: PUT Object at the
// settings' upload.storageEndpoint, signed with the temporary credentials.
class ObjectStorageClient {
 public:
  // Seconds since the epoch; the signature's key time starts there.
  using WallClock = std::function<std::int64_t()>;
  static std::int64_t SystemSeconds();

  ObjectStorageClient(std::string region, StorageCredentials credentials,
                      WallClock now = &ObjectStorageClient::SystemSeconds);

  // Starts a PUT Object of `body` to `key` in `bucket`, at the settings'
  // upload.storageEndpoint with {bucket} and {region} filled in. Throws
  // std::runtime_error when the endpoint and names make no usable address.
  std::shared_ptr<StorageUpload> PutObject(const std::string& bucket, const std::string& key,
                                           std::string body);

  // How long a signature stays good.
  static constexpr std::int64_t kSignatureSeconds = 600;

 private:
  std::string region_;
  StorageCredentials credentials_;
  WallClock now_;
};

// " Code: Message" of the service's XML error body, each part on one line and
// cut short; empty for any other body.
std::string StorageServiceError(std::string_view body);

// The request signature, the whole Authorization value. `path` is the
// request's path as the server decodes it; names of `params` and `headers`
// are compared and listed lower-cased, values percent-encoded.
std::string SignRequest(const StorageCredentials& credentials, std::string_view method,
                        std::string_view path, const HttpParameters& params,
                        const HttpParameters& headers, std::int64_t startTime,
                        std::int64_t endTime);

}  // namespace merolin::platform
