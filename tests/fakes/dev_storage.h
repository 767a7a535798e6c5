#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>

#include "fakes/http_server.h"
#include "platform/net/object_storage.h"

namespace merolin::testing {

// Why the dev store refuses `request`, as the storage's error code and
// message, or nullopt when its signature holds: the Authorization it carries
// recomputed from the request as received, with `credentials`, at
// `nowSeconds`.
struct StoreRefusal {
  std::string code, message;
};
std::optional<StoreRefusal> CheckStoreSignature(const RecordedRequest& request,
                                                const platform::StorageCredentials& credentials,
                                                std::int64_t nowSeconds);

struct DevStorageOptions {
  // The signing service's RSA private key, DER.
  std::string signingKeyDer{};
  std::string region = "ap-dev";
  std::string bucket = "merolin-dev";
  std::string fileBasePath = "dev/";
  std::int64_t credentialSeconds = 1800;
  // Milliseconds since the epoch.
  std::function<std::int64_t()> nowMs{};  // empty: the system clock
  // Hears why a request was refused.
  std::function<void(const std::string&)> log{};
};

// The upload-signing service and the object store it hands credentials for,
// mounted on one server:
//  - GET /resource/security/sign?appName=A&timestamp=T&sign=S answers fresh
//    temporary credentials and the bucket when S is the Base64 of the RSA
//    encryption of "appName" + A + "timestamp" + T under the service's key
//    and T is within five minutes of now; otherwise {"info":"sign
//    refused","code":"1"}, still with 200;
//  - requests for the host {bucket}.cos.{region}.localhost[:port]: a PUT
//    signed with credentials it issued is stored (200 and an ETag), anything
//    else gets the storage's XML error;
//  - GET /cdn/<key> on any other host serves what was stored.
// Safe from the server's connection threads.
class DevStorage {
 public:
  static constexpr const char* kSignPath = "/resource/security/sign";

  DevStorage(FakeHttpServer& server, DevStorageOptions options);
  DevStorage(const DevStorage&) = delete;
  DevStorage& operator=(const DevStorage&) = delete;

  std::optional<std::string> Object(const std::string& key) const;

 private:
  struct Stored {
    std::string body, contentType;
  };

  FakeResponse Sign(const RecordedRequest& request);
  FakeResponse Other(const RecordedRequest& request);
  FakeResponse Put(const RecordedRequest& request, const std::string& key);
  std::string Refused(const RecordedRequest& request) const;
  std::int64_t NowMs() const;

  FakeHttpServer& server_;
  const DevStorageOptions options_;
  mutable std::mutex mutex_;
  std::map<std::string, platform::StorageCredentials, std::less<>> issued_;  // by secret id
  std::map<std::string, Stored, std::less<>> objects_;                       // by key
};

}  // namespace merolin::testing
