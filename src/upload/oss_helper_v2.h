#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "bridge/json_record.h"
#include "framework/async/task.h"

namespace merolin::platform {
class ObjectStorageClient;
}

namespace merolin::upload {

// The signing service's answer: temporary credentials and where to store.
struct TempOssCredentials {
  std::string tmpSecretId;
  std::string tmpSecretKey;  // never logged
  std::string sessionToken;  // never logged
  MEROLIN_RECORD(TempOssCredentials, tmpSecretId, tmpSecretKey, sessionToken)
};

struct TempOssResultInfo {
  TempOssCredentials credentials;
  std::int32_t expiredTime = 0;
  MEROLIN_RECORD(TempOssResultInfo, credentials, expiredTime)
};

struct TempOssBucketInfo {
  std::string region;
  std::string bucketName;
  std::string fileBasePath;
  std::string cdnUrl;
  MEROLIN_RECORD(TempOssBucketInfo, region, bucketName, fileBasePath, cdnUrl)
};

struct TempOssReponse {
  std::string info;
  std::string code;
  TempOssResultInfo resultInfo;
  TempOssBucketInfo bucketInfo;
  MEROLIN_RECORD(TempOssReponse, info, code, resultInfo, bucketInfo)
};

struct OssContentV2;

// Uploads one in-memory file to the object storage with temporary
// credentials from the signing service, and yields the address the file is
// served under. Holds nothing between uploads: each gets fresh credentials
// and a client of its own, so several may run at once. Main thread.
class OssHelperV2 {
 public:
  enum class Env { Dev = 0, Qa = 1, Sim = 2, Online = 3 };
  enum class ServerType { US = 0, CN = 1 };

  static OssContentV2 CreateContent(Env env, ServerType serverType);

  // `stream` holds the file's bytes. Never yields an empty address; every
  // failure fails the task.
  static ravix::Task<std::string> PutObject(OssContentV2 content, std::string stream,
                                            std::string expectExtension);
  // The transfer itself, to `fileBasePath` + `remoteOffsetBaseUrlFileName` +
  // `expectExtension` of the answer's bucket.
  static ravix::Task<std::string> LocalPutObject(OssContentV2 content,
                                                 platform::ObjectStorageClient& server,
                                                 std::string stream,
                                                 std::string remoteOffsetBaseUrlFileName,
                                                 TempOssReponse responseMessage,
                                                 std::string expectExtension);

  // Base64 of `content`'s UTF-8 bytes encrypted (PKCS #1 v1.5) under the
  // Base64 DER public key `publickey`.
  static std::string RSAEncrypt(const std::string& publickey, const std::string& content);
  // Milliseconds since the Unix epoch.
  static std::uint64_t GetCurrentTime();
};

// Where an upload of one server environment asks for its credentials.
struct OssContentV2 {
  OssHelperV2::Env env = OssHelperV2::Env::Dev;
  OssHelperV2::ServerType serverType = OssHelperV2::ServerType::CN;

  // The signing service's address; throws "不存在的环境配置." for an
  // environment or server type outside the tables.
  std::string URL() const;
  std::string AppName() const;
};

struct OssUtils {
  // "?" and the pairs as key=value joined by "&", in order; values escaped
  // the web request layer's way.
  static std::string EscapeURLParamter(
      const std::vector<std::pair<std::string, std::string>>& keyValuePairs);
};

}  // namespace merolin::upload
