/*
 * Plays an upload back end on one fake HTTP server: a signing endpoint, an object store and a
 * download path. Sign() checks a request and issues temporary credentials, remembered in issued_
 * by secret id. Other() sends requests with a store host name to Put(), which looks up those
 * credentials, checks the signature and keeps the body in objects_. GET and HEAD under the
 * download prefix read it back by the same key. A client therefore has to sign before it can
 * upload, and mutex_ guards both maps.
 */
#include "fakes/dev_storage.h"

#include <charconv>
#include <chrono>
#include <cstdlib>
#include <nlohmann/json.hpp>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/crypto/crypto.h"
#include "platform/text.h"
#include "support/secret_markers.h"

namespace merolin::testing {
namespace {

namespace crypto = platform::crypto;
using Pairs = std::vector<std::pair<std::string, std::string>>;

// Applies in both directions and in milliseconds, the unit of the timestamp a signing request
// carries.
constexpr std::int64_t kSignSkewMs = 5 * 60 * 1000;
// How far ahead of the store's clock a signature may start.
constexpr std::int64_t kKeyTimeSkewSeconds = 60;
// Used both for the cdnUrl that Sign() hands out and for recognising downloads in Other(), so the
// two stay in step.
constexpr std::string_view kCdnPrefix = "/cdn/";
constexpr std::string_view kStoreSuffix = ".localhost";
constexpr std::string_view kStoreInfix = ".cos.";

// Returns -1 for a character that is no hex digit, which PercentDecode() uses to leave a malformed
// escape alone.
int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// "%XX" decoded; anything else, "+" included, as it is: the clients escape
// every "+" of a Base64 value.
std::string PercentDecode(std::string_view text) {
  std::string out;
  for (std::size_t i = 0; i < text.size(); ++i) {
    // Both digits must be present and valid: "%2B" becomes 2 * 16 + 11 = 43, a "+", while "%4" at
    // the end or "%zz" is copied as it stands.
    if (text[i] == '%' && i + 2 < text.size() && HexValue(text[i + 1]) >= 0 &&
        HexValue(text[i + 2]) >= 0) {
      out.push_back(static_cast<char>(HexValue(text[i + 1]) * 16 + HexValue(text[i + 2])));
      i += 2;
    } else {
      out.push_back(text[i]);
    }
  }
  return out;
}

// "a=1&b" as (a, 1), (b, ""), both sides decoded.
Pairs SplitPairs(std::string_view text, char separator, bool decode) {
  Pairs pairs;
  // Empty text gives no pairs, and neither does a separator at the very end, but an empty item in
  // the middle gives a pair of empty strings.
  while (!text.empty()) {
    auto end = text.find(separator);
    auto item = text.substr(0, end);
    // Splits at the first "=" only, so a value may hold more of them, such as Base64 padding.
    auto equals = item.find('=');
    std::string name(item.substr(0, equals));
    std::string value(equals == std::string_view::npos ? "" : item.substr(equals + 1));
    // Decoding comes after the splitting, so an escaped separator or "=" stays part of its name or
    // value.
    if (decode) {
      name = PercentDecode(name);
      value = PercentDecode(value);
    }
    pairs.emplace_back(std::move(name), std::move(value));
    if (end == std::string_view::npos) break;
    text.remove_prefix(end + 1);
  }
  return pairs;
}

// The first of several equal names wins. A name without a value gives an empty string, which
// differs from the nullopt of a missing name.
std::optional<std::string> Find(const Pairs& pairs, std::string_view name) {
  for (const auto& [key, value] : pairs) {
    if (key == name) return value;
  }
  return std::nullopt;
}

// Accepts a number only if it fills the whole text. "12x", " 12", "+12", an empty text and a value
// that overflows 64 bits give nullopt; a leading minus is allowed.
std::optional<std::int64_t> Integer(std::string_view text) {
  std::int64_t value = 0;
  auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (text.empty() || error != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

std::string_view PathOf(std::string_view target) { return target.substr(0, target.find('?')); }

// The question mark itself is left out, and a target without one has an empty query.
std::string_view QueryOf(std::string_view target) {
  auto mark = target.find('?');
  return mark == std::string_view::npos ? std::string_view{} : target.substr(mark + 1);
}

// Values stay undecoded here; CheckStoreSignature() decodes the names in the two lists after
// splitting them. A missing header gives no pairs, so every later Find() on them comes back empty.
Pairs AuthorizationFields(const RecordedRequest& request) {
  return SplitPairs(request.Header("Authorization").value_or(""), '&', false);
}

// Quotation marks need no escape because the results are placed between tags, not in attributes.
std::string XmlEscaped(std::string_view text) {
  std::string out;
  for (char c : text) {
    switch (c) {
      case '<':
        out += "&lt;";
        break;
      case '>':
        out += "&gt;";
        break;
      case '&':
        out += "&amp;";
        break;
      default:
        out.push_back(c);
    }
  }
  return out;
}

FakeResponse StoreError(int status, const StoreRefusal& refusal, const RecordedRequest& request) {
  std::string body = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<Error>\n";
  body += "  <Code>" + XmlEscaped(refusal.code) + "</Code>\n";
  body += "  <Message>" + XmlEscaped(refusal.message) + "</Message>\n";
  // Host and path are joined as they were sent, and the query is left out.
  body += "  <Resource>" +
          XmlEscaped(request.Header("Host").value_or("") + std::string(PathOf(request.target))) +
          "</Resource>\n";
  body += "  <RequestId>dev-" + crypto::RandomUuid() + "</RequestId>\n</Error>\n";
  return {.status = status, .headers = {{"Content-Type", "application/xml"}}, .body = body};
}

// The bucket and region of a store host, "{bucket}.cos.{region}.localhost"
// with any port.
std::optional<std::pair<std::string, std::string>> StoreHost(std::string host) {
  // "demo.cos.north.localhost:8443" gives demo and north. The port has to go first, or the suffix
  // would not be at the end. The result is in lower case, and Other() compares it exactly with the
  // configured bucket and region.
  if (auto colon = host.rfind(':'); colon != std::string::npos) host.resize(colon);
  for (char& c : host) c = platform::text::LowerAscii(c);
  if (!host.ends_with(kStoreSuffix)) return std::nullopt;
  host.resize(host.size() - kStoreSuffix.size());
  // Searches from the right, so a bucket name may itself contain the infix. An infix at position 0
  // would mean an empty bucket and is turned down.
  auto infix = host.rfind(kStoreInfix);
  if (infix == std::string::npos || infix == 0) return std::nullopt;
  return std::pair{host.substr(0, infix), host.substr(infix + kStoreInfix.size())};
}

// A UUID has 32 hex digits once its dashes are gone, so 2 gives 64 characters.
std::string RandomHex(int uuids) {
  std::string hex;
  for (int i = 0; i < uuids; ++i) {
    for (char c : crypto::RandomUuid()) {
      if (c != '-') hex.push_back(c);
    }
  }
  return hex;
}

}  // namespace

// Returns nullopt when the request is accepted, otherwise the first reason found. Form, secret id,
// times and token are checked before the signature, so a more specific refusal comes ahead of
// SignatureDoesNotMatch. The signature is checked by signing the request again with the same
// credentials.
std::optional<StoreRefusal> CheckStoreSignature(const RecordedRequest& request,
                                                const platform::StorageCredentials& credentials,
                                                std::int64_t nowSeconds) {
  const auto fields = AuthorizationFields(request);
  auto algorithm = Find(fields, "q-sign-algorithm");
  auto secretId = Find(fields, "q-ak");
  auto keyTime = Find(fields, "q-key-time");
  auto headerList = Find(fields, "q-header-list");
  auto paramList = Find(fields, "q-url-param-list");
  auto signature = Find(fields, "q-signature");
  // A missing algorithm or sign time also lands here, since an empty optional equals neither
  // "sha1" nor a key time that is set. Past this point the optionals can be dereferenced.
  if (algorithm != "sha1" || !secretId || !keyTime || !headerList || !paramList || !signature ||
      Find(fields, "q-sign-time") != keyTime) {
    return StoreRefusal{"AccessDenied", "The Authorization header is missing or malformed."};
  }
  if (*secretId != credentials.secretId) {
    return StoreRefusal{"InvalidAccessKeyId", "The secret id does not exist."};
  }
  // "100;200" gives start 100 and end 200. Without a semicolon the whole text is read as the start
  // and the end stays empty, so it is refused as malformed.
  auto semicolon = keyTime->find(';');
  auto start = Integer(std::string_view(*keyTime).substr(0, semicolon));
  auto end =
      semicolon == std::string::npos ? std::nullopt : Integer(keyTime->substr(semicolon + 1));
  if (!start || !end) return StoreRefusal{"AccessDenied", "The key time is malformed."};
  // The end second itself still counts as valid, as does the expiry second of the credentials
  // below.
  if (nowSeconds > *end) return StoreRefusal{"AccessDenied", "Request has expired"};
  if (*start > nowSeconds + kKeyTimeSkewSeconds) {
    return StoreRefusal{"AccessDenied", "Request is not yet valid"};
  }
  if (nowSeconds > credentials.expiredTime) {
    return StoreRefusal{"AccessDenied", "The temporary credentials have expired."};
  }
  // A missing header is an empty optional, which never equals the token, so it is refused as well.
  if (request.Header("x-cos-security-token") != credentials.sessionToken) {
    return StoreRefusal{"AccessDenied", "The security token does not belong to the secret id."};
  }

  // The signed headers and parameters, as this request carries them.
  Pairs headers;
  // The list holds bare names, so the value half of each pair is empty and ignored. A listed
  // header that the request lacks is signed as an empty value.
  for (const auto& [name, ignored] : SplitPairs(*headerList, ';', true)) {
    headers.emplace_back(name, request.Header(name).value_or(""));
  }
  // Decoded, as are the names from the parameter list, so both sides of the lookup have the same
  // form.
  const auto query = SplitPairs(QueryOf(request.target), '&', true);
  Pairs params;
  for (const auto& [name, ignored] : SplitPairs(*paramList, ';', true)) {
    params.emplace_back(name, Find(query, name).value_or(""));
  }
  // The key time comes from the request, because a signature made for other start and end seconds
  // would not match. The path is passed decoded.
  auto expected =
      platform::SignRequest(credentials, request.method, PercentDecode(PathOf(request.target)),
                            params, headers, *start, *end);
  // SignRequest() returns a whole Authorization value, so only its signature field is picked out
  // for the comparison.
  if (Find(SplitPairs(expected, '&', false), "q-signature") != signature) {
    return StoreRefusal{"SignatureDoesNotMatch",
                        "The request signature we calculated does not match the signature you "
                        "provided."};
  }
  return std::nullopt;
}

// The handlers capture this, so the object must outlive any request the server may still pass to
// them.
DevStorage::DevStorage(FakeHttpServer& server, DevStorageOptions options)
    : server_(server), options_(std::move(options)) {
  server_.Handle(kSignPath, [this](const RecordedRequest& request) { return Sign(request); });
  server_.HandleOthers([this](const RecordedRequest& request) { return Other(request); });
}

// The key is the decoded upload path without its leading slash. The body is copied while the lock
// is held, so a later upload cannot change what the caller got.
std::optional<std::string> DevStorage::Object(const std::string& key) const {
  std::lock_guard lock(mutex_);
  auto found = objects_.find(key);
  if (found == objects_.end()) return std::nullopt;
  return found->second.body;
}

// The one clock for the signing window, credential expiry and store signatures, so setting nowMs
// moves all of them together.
std::int64_t DevStorage::NowMs() const {
  if (options_.nowMs) return options_.nowMs();
  using namespace std::chrono;
  return duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count();
}

// An empty string means the request is accepted; any other text is the reason, which Sign() logs
// but does not send to the client.
std::string DevStorage::Refused(const RecordedRequest& request) const {
  const auto query = SplitPairs(QueryOf(request.target), '&', true);
  auto appName = Find(query, "appName");
  auto timestamp = Find(query, "timestamp");
  auto sign = Find(query, "sign");
  if (!appName || !timestamp || !sign) return "appName, timestamp and sign are needed";
  auto sent = Integer(*timestamp);
  if (!sent) return "timestamp " + *timestamp + " is no number";
  // Exactly 300000 ms of difference still passes, 300001 ms does not.
  if (std::llabs(NowMs() - *sent) > kSignSkewMs) {
    return "timestamp " + *timestamp + " is more than five minutes from now";
  }
  auto cipher = crypto::Base64Decode(*sign);
  if (!cipher) return "sign is not Base64";
  std::string plain;
  // A failed decryption throws, and is turned into a reason here so that it does not leave the
  // handler.
  try {
    plain = crypto::RsaDecryptPkcs1(options_.signingKeyDer, *cipher);
  } catch (const std::exception& error) {
    return std::string("sign: ") + error.what();
  }
  // For appName demo and timestamp 1800000000000 the text must be
  // "appNamedemotimestamp1800000000000". Both values are taken after percent-decoding.
  if (plain != "appName" + *appName + "timestamp" + *timestamp) {
    return "sign holds other text than appName and timestamp";
  }
  return {};
}

FakeResponse DevStorage::Sign(const RecordedRequest& request) {
  using Json = nlohmann::ordered_json;
  if (auto reason = Refused(request); !reason.empty()) {
    if (options_.log) options_.log("sign refused: " + reason);
    // The refusal is told by code "1" in the JSON body, against "0" for success; no HTTP error
    // status is set.
    return {.headers = {{"Content-Type", "application/json"}},
            .body = Json{{"info", "sign refused"}, {"code", "1"}}.dump()};
  }
  const std::int64_t nowSeconds = NowMs() / 1000;
  // Fresh every time, each after its marker, so a test can spot one in a log.
  platform::StorageCredentials credentials{.secretId = markers::kTmpSecretId + RandomHex(1),
                                           .secretKey = markers::kTmpSecretKey + RandomHex(1),
                                           .sessionToken = markers::kSessionToken + RandomHex(2),
                                           .expiredTime = nowSeconds + options_.credentialSeconds};
  {
    std::lock_guard lock(mutex_);
    // Drops expired entries whenever new ones are issued, which keeps the map from growing without
    // end. An entry expiring this very second stays, in line with the check in
    // CheckStoreSignature().
    std::erase_if(issued_,
                  [&](const auto& entry) { return entry.second.expiredTime < nowSeconds; });
    // Kept by secret id because that is what an upload names in its q-ak field.
    issued_[credentials.secretId] = credentials;
  }
  // nlohmann::json turns a list of pairs that start with a string into an object. expiredTime
  // stands beside credentials inside resultInfo, not within it.
  Json body = {
      {"info", "success"},
      {"code", "0"},
      {"resultInfo",
       {{"credentials",
         {{"tmpSecretId", credentials.secretId},
          {"tmpSecretKey", credentials.secretKey},
          {"sessionToken", credentials.sessionToken}}},
        {"expiredTime", credentials.expiredTime}}},
      {"bucketInfo",
       {{"region", options_.region},
        {"bucketName", options_.bucket},
        {"fileBasePath", options_.fileBasePath},
        {"cdnUrl", server_.Url(kCdnPrefix)}}},
  };
  return {.headers = {{"Content-Type", "application/json"}}, .body = body.dump()};
}

FakeResponse DevStorage::Other(const RecordedRequest& request) {
  const std::string path = PercentDecode(PathOf(request.target));
  // The Host header decides first, so a path beginning with the download prefix on a store host is
  // still treated as an object key.
  if (auto store = StoreHost(request.Header("Host").value_or(""))) {
    if (store->first != options_.bucket || store->second != options_.region) {
      return StoreError(404, {"NoSuchBucket", "The specified bucket does not exist."}, request);
    }
    // A path of "/" or nothing names no object, so it is refused just like a method other than
    // PUT.
    if (request.method != "PUT" || path.size() < 2) {
      return StoreError(405, {"MethodNotAllowed", "The store takes PUT Object only."}, request);
    }
    return Put(request, path.substr(1));
  }
  if ((request.method == "GET" || request.method == "HEAD") && path.starts_with(kCdnPrefix)) {
    std::lock_guard lock(mutex_);
    // "/cdn/a/b.png" looks up "a/b.png", the key that an upload to "/a/b.png" was stored under.
    // Downloads need no signature, and the response is built before the lock is released.
    if (auto found = objects_.find(path.substr(kCdnPrefix.size())); found != objects_.end()) {
      return {.headers = {{"Content-Type", found->second.contentType}}, .body = found->second.body};
    }
  }
  // Reached for an unknown object as well as for a path or method that nothing above serves.
  return {.status = 404, .headers = {{"Content-Type", "text/plain"}}, .body = "not found\n"};
}

FakeResponse DevStorage::Put(const RecordedRequest& request, const std::string& key) {
  // A missing field becomes an empty id, which is then looked up like any other and refused if it
  // was not issued.
  auto secretId = Find(AuthorizationFields(request), "q-ak").value_or("");
  std::optional<platform::StorageCredentials> credentials;
  {
    // The credentials are copied out, so the signature can be checked without holding the lock and
    // a purge in Sign() meanwhile does no harm.
    std::lock_guard lock(mutex_);
    if (auto found = issued_.find(secretId); found != issued_.end()) credentials = found->second;
  }
  std::optional<StoreRefusal> refusal;
  if (!credentials) {
    refusal = StoreRefusal{"InvalidAccessKeyId", "The secret id does not exist."};
  } else {
    refusal = CheckStoreSignature(request, *credentials, NowMs() / 1000);
  }
  if (refusal) {
    if (options_.log) options_.log("store refused: " + refusal->code + ": " + refusal->message);
    return StoreError(403, *refusal, request);
  }
  {
    std::lock_guard lock(mutex_);
    // A second upload to the same key replaces both body and content type. Nothing is stored
    // unless the checks above have passed.
    objects_[key] = {request.body,
                     request.Header("Content-Type").value_or("application/octet-stream")};
  }
  // The ETag is the SHA-1 of the body in quotation marks, as HTTP requires of an entity tag.
  return {.headers = {{"ETag", "\"" + crypto::Sha1Hex(request.body) + "\""}}};
}

}  // namespace merolin::testing
