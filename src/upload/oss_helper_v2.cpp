/*
 * An upload takes two legs: a signed GET fetches temporary credentials and a bucket description,
 * then those credentials carry the bytes to object storage. PutObject drives both and passes the
 * parsed answer to LocalPutObject, which builds the object key, waits for the transfer and returns
 * the address. The environment is checked while the request is being built, so an unknown one
 * fails before anything is sent. Failures leave as exceptions through the awaited tasks.
 */
#include "upload/oss_helper_v2.h"

#include <chrono>
#include <map>
#include <memory>
#include <stdexcept>
#include <variant>

#include "framework/async/delay.h"
#include "net/form_encoding.h"
#include "net/web_request_manager.h"
#include "platform/crypto/crypto.h"
#include "platform/log/app_log.h"
#include "platform/net/object_storage.h"
#include "platform/settings/settings.h"

namespace merolin::upload {
namespace {

using platform::AppLog;

constexpr const char* kSigningPath = "/resource/security/sign";
constexpr const char* kUnknownEnvironment = "不存在的环境配置.";
constexpr std::int32_t kSigningRetries = 2;

// An enum class can hold any integer cast into it, so the range is tested by number: 3 (Online)
// passes, 4 or -1 throws.
void RequireKnown(const OssContentV2& content) {
  auto env = static_cast<int>(content.env);
  auto server = content.serverType;
  if (env < 0 || env > 3 ||
      (server != OssHelperV2::ServerType::US && server != OssHelperV2::ServerType::CN)) {
    throw std::runtime_error(kUnknownEnvironment);
  }
}

}  // namespace

// Online has a host of its own; Dev, Qa and Sim share the other. The server type is checked but
// does not affect the choice.
std::string OssContentV2::URL() const {
  RequireKnown(*this);
  const auto& settings = platform::Settings::Current();
  const auto& host = env == OssHelperV2::Env::Online ? settings.uploadSigningHostOnline
                                                     : settings.uploadSigningHostPre;
  return host + kSigningPath;
}

// Dev and Qa share one name. The name is also part of the signed text, so changing it changes the
// signature.
std::string OssContentV2::AppName() const {
  RequireKnown(*this);
  switch (env) {
    case OssHelperV2::Env::Dev:
    case OssHelperV2::Env::Qa:
      return "mero-lin-qa";
    case OssHelperV2::Env::Sim:
      return "mero-lin-sim";
    case OssHelperV2::Env::Online:
      break;
  }
  return "mero-lin-online";
}

// The length test tells whether a pair has been written yet, since a lone "?" has length 1: (a, 1)
// and (b, 2) give "?a=1&b=2", and an empty list gives "?". Keys go in unescaped, so they must
// already be fit for a URL.
std::string OssUtils::EscapeURLParamter(
    const std::vector<std::pair<std::string, std::string>>& keyValuePairs) {
  std::string query = "?";
  for (const auto& [key, value] : keyValuePairs) {
    if (query.size() > 1) query += '&';
    query += key + '=' + ravix::FormEscape(value, ravix::FormEncoding::WebRequest);
  }
  return query;
}

OssContentV2 OssHelperV2::CreateContent(Env env, ServerType serverType) {
  return {.env = env, .serverType = serverType};
}

// PKCS #1 v1.5 padding takes 11 bytes of the key's length, so a 2048-bit key accepts at most 245
// bytes of content. The padding is random, so equal inputs give different results.
std::string OssHelperV2::RSAEncrypt(const std::string& publickey, const std::string& content) {
  auto key = platform::crypto::Base64Decode(publickey);
  if (!key) throw std::runtime_error("the signing service's public key is not Base64");
  return platform::crypto::Base64Encode(platform::crypto::RsaEncryptPkcs1(*key, content));
}

std::uint64_t OssHelperV2::GetCurrentTime() {
  using std::chrono::duration_cast;
  using std::chrono::milliseconds;
  using std::chrono::system_clock;
  return static_cast<std::uint64_t>(
      duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count());
}

ravix::Task<std::string> OssHelperV2::PutObject(OssContentV2 content, std::string stream,
                                                std::string expectExtension) {
  // Read once, because the timestamp parameter and the signed text must agree. For Qa at
  // 1700000000000 the text signed is "appNamemero-lin-qatimestamp1700000000000".
  const std::string time = std::to_string(GetCurrentTime());
  const std::string appName = content.AppName();
  const std::vector<std::pair<std::string, std::string>> parameters = {
      {"appName", appName},
      {"timestamp", time},
      {"sign", RSAEncrypt(platform::Settings::Current().uploadPublicKey,
                          "appName" + appName + "timestamp" + time)},
  };
  // The signature is Base64, which may contain "+", "/" and "=", so it depends on the escaping
  // done here.
  const std::string url = content.URL() + OssUtils::EscapeURLParamter(parameters);

  auto param = std::make_shared<ravix::WebRequestExParam>();
  param->Method = "GET";
  param->Head = std::map<std::string, std::string>{};
  // A few attempts, then the upload fails: the scheduler's own retries of a
  // refused connection never end, and the caller waits on this.
  param->retryTime = kSigningRetries;
  param->secretQuery = true;
  auto option = ravix::WebRequestManager::instance().Load(url, ravix::WebRequestType::text, param);
  co_await *option;
  // Null when the result holds something other than text; that case and an empty body fail just
  // below.
  const auto* body = std::get_if<std::string>(&option->GetResult());
  // An error status carries no answer to read, whatever its body says.
  auto error = option->GetError();
  if (!body || body->empty() || error) {
    throw std::runtime_error("oss service error with error data:" + error.value_or(""));
  }
  auto response = bridge::ParseRecord<TempOssReponse>(*body);
  // The service reports its own outcome inside the body, so a request that succeeded can still be
  // refused here. The code is compared as text.
  if (response.code != "0" || response.info != "success") {
    throw std::runtime_error("oss service error: oss upload with an error code " + response.code +
                             " success data: " + response.info);
  }

  // This refers into the response, so the client must be built before the response is moved into
  // the call below.
  const auto& credentials = response.resultInfo.credentials;
  platform::ObjectStorageClient client(response.bucketInfo.region,
                                       {.secretId = credentials.tmpSecretId,
                                        .secretKey = credentials.tmpSecretKey,
                                        .sessionToken = credentials.sessionToken,
                                        .expiredTime = response.resultInfo.expiredTime});
  // The transfer holds the client by reference; awaiting it here keeps the client alive until it
  // ends.
  auto put = LocalPutObject(std::move(content), client, std::move(stream),
                            "appupload/" + platform::crypto::RandomUuid(), std::move(response),
                            std::move(expectExtension));
  auto stored = co_await put;
  if (stored.empty()) throw std::runtime_error("tencent oss service error, return an empty url");
  co_return stored;
}

ravix::Task<std::string> OssHelperV2::LocalPutObject(OssContentV2,
                                                     platform::ObjectStorageClient& server,
                                                     std::string stream,
                                                     std::string remoteOffsetBaseUrlFileName,
                                                     TempOssReponse responseMessage,
                                                     std::string expectExtension) {
  const auto& bucket = responseMessage.bucketInfo;
  // The parts are joined with no separators added: "a/", "appupload/x" and ".png" give
  // "a/appupload/x.png". The extension therefore brings its own dot.
  const std::string key = bucket.fileBasePath + remoteOffsetBaseUrlFileName + expectExtension;
  try {
    auto upload = server.PutObject(bucket.bucketName, key, std::move(stream));
    // Polled once a frame, which lets the main thread go on between checks.
    while (!upload->IsDone()) {
      ravix::NextFrame next;
      co_await next;
    }
    auto result = upload->result();
    // Thrown inside the try, so a refused status is logged below like any other failure and then
    // reaches the caller.
    if (result.status != 200) {
      throw std::runtime_error("tencent oss return an errorcode,errorcode is " +
                               std::to_string(result.status) + ",info:" + result.description);
    }
  } catch (const std::exception& error) {
    AppLog::Error(std::string("tencent oss: exception: ") + error.what());
    throw;
  }
  co_return bucket.cdnUrl + key;
}

}  // namespace merolin::upload
