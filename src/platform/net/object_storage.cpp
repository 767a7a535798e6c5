#include "platform/net/object_storage.h"

#include <algorithm>
#include <chrono>
#include <stdexcept>

#include "platform/crypto/crypto.h"
#include "platform/log/app_log.h"
#include "platform/net/http_engine.h"
#include "platform/net/url.h"
#include "platform/settings/settings.h"
#include "platform/text.h"

namespace merolin::platform {
namespace {

// A whole upload, connection included; a stalled one fails instead of
// holding its caller for good.
constexpr long kTransferTimeoutSeconds = 120;
// An error text longer than this is cut: it only has to say what went wrong.
constexpr std::size_t kMaxErrorText = 200;

struct Canonical {
  std::string names;  // "a;b"
  std::string pairs;  // "a=1&b=2"
};

// Names lower-cased, both sides encoded, sorted by name.
Canonical Canonicalize(const HttpParameters& entries) {
  std::vector<std::pair<std::string, std::string>> encoded;
  encoded.reserve(entries.size());
  for (const auto& [name, value] : entries) {
    encoded.emplace_back(crypto::PercentEncode(text::ToLowerAscii(name)),
                         crypto::PercentEncode(value));
  }
  std::sort(encoded.begin(), encoded.end());
  Canonical canonical;
  for (const auto& [name, value] : encoded) {
    if (!canonical.names.empty()) {
      canonical.names += ';';
      canonical.pairs += '&';
    }
    canonical.names += name;
    canonical.pairs += name + "=" + value;
  }
  return canonical;
}

// Bucket and region become labels of a host name.
void RequireHostLabel(std::string_view what, std::string_view value) {
  bool usable = !value.empty() && std::all_of(value.begin(), value.end(), [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
           c == '.';
  });
  if (!usable) {
    throw std::runtime_error("object storage: the " + std::string(what) + " \"" +
                             std::string(value) + "\" cannot be part of a host name");
  }
}

void ReplaceAll(std::string& text, std::string_view placeholder, std::string_view value) {
  for (auto at = text.find(placeholder); at != std::string::npos;
       at = text.find(placeholder, at + value.size())) {
    text.replace(at, placeholder.size(), value);
  }
}

std::string DecodeEntities(std::string_view text) {
  constexpr std::pair<std::string_view, char> kEntities[] = {
      {"&lt;", '<'}, {"&gt;", '>'}, {"&quot;", '"'}, {"&apos;", '\''}, {"&amp;", '&'}};
  std::string out;
  for (std::size_t i = 0; i < text.size(); ++i) {
    auto entity = std::find_if(std::begin(kEntities), std::end(kEntities),
                               [&](const auto& e) { return text.substr(i).starts_with(e.first); });
    if (entity == std::end(kEntities)) {
      // One line whatever the service sent.
      unsigned char c = static_cast<unsigned char>(text[i]);
      out.push_back(c < 0x20 || c == 0x7f ? ' ' : text[i]);
    } else {
      out.push_back(entity->second);
      i += entity->first.size() - 1;
    }
  }
  return out;
}

// The text of the first <name> element inside `xml`, or empty.
std::string ElementText(std::string_view xml, std::string_view name) {
  const std::string open = "<" + std::string(name) + ">";
  const std::string close = "</" + std::string(name) + ">";
  auto start = xml.find(open);
  if (start == std::string_view::npos) return {};
  start += open.size();
  auto end = xml.find(close, start);
  if (end == std::string_view::npos) return {};
  auto value = DecodeEntities(text::Trim(xml.substr(start, end - start)));
  if (value.size() <= kMaxErrorText) return value;
  // Cut before a whole character, never inside one.
  std::size_t cut = kMaxErrorText;
  while (cut > 0 && (static_cast<unsigned char>(value[cut]) & 0xc0) == 0x80) --cut;
  return value.substr(0, cut) + "…";
}

}  // namespace

std::string StorageServiceError(std::string_view body) {
  auto error = body.find("<Error>");
  if (error == std::string_view::npos) return {};
  body = body.substr(error);
  auto end = body.find("</Error>");
  if (end != std::string_view::npos) body = body.substr(0, end);
  auto code = ElementText(body, "Code");
  auto message = ElementText(body, "Message");
  if (code.empty()) return message.empty() ? "" : " " + message;
  return " " + code + (message.empty() ? "" : ": " + message);
}

StorageUpload::StorageUpload(std::shared_ptr<HttpTransfer> transfer)
    : transfer_(std::move(transfer)) {}

bool StorageUpload::IsDone() const { return aborted_ || transfer_->IsDone(); }

StoragePutResult StorageUpload::result() const {
  if (aborted_) return {0, "aborted"};
  if (!transfer_->IsDone()) return {};
  auto outcome = transfer_->result();
  if (outcome == HttpResult::ConnectionError || outcome == HttpResult::DataProcessingError) {
    return {0, transfer_->error()};
  }
  long status = transfer_->responseCode();
  if (status == 200) return {200, {}};
  return {status, "HTTP " + std::to_string(status) + StorageServiceError(transfer_->body())};
}

void StorageUpload::Abort() {
  if (aborted_) return;
  aborted_ = true;
  transfer_->Abort();
}

std::int64_t ObjectStorageClient::SystemSeconds() {
  using namespace std::chrono;
  return duration_cast<seconds>(system_clock::now().time_since_epoch()).count();
}

ObjectStorageClient::ObjectStorageClient(std::string region, StorageCredentials credentials,
                                         WallClock now)
    : region_(std::move(region)), credentials_(std::move(credentials)), now_(std::move(now)) {}

std::shared_ptr<StorageUpload> ObjectStorageClient::PutObject(const std::string& bucket,
                                                              const std::string& key,
                                                              std::string body) {
  RequireHostLabel("bucket", bucket);
  RequireHostLabel("region", region_);
  // An empty key would address the bucket itself.
  if (key.empty()) throw std::runtime_error("object storage: an object needs a key");
  std::string endpoint = Settings::Current().uploadStorageEndpoint;
  ReplaceAll(endpoint, "{bucket}", bucket);
  ReplaceAll(endpoint, "{region}", region_);
  auto address = ParseUrl(endpoint);
  if (!address) throw std::runtime_error("object storage: no usable address in " + endpoint);

  // The Host header goes out as signed; libcurl would otherwise write its own.
  std::string host = address->host;
  if (address->port != 0) host += ":" + std::to_string(address->port);
  const std::string path = "/" + key;
  const std::size_t size = body.size();
  HttpParameters headers = {
      {"Content-Length", std::to_string(size)},
      {"Content-Type", "application/octet-stream"},
      {"Host", host},
  };
  if (!credentials_.sessionToken.empty()) {
    headers.emplace_back("x-cos-security-token", credentials_.sessionToken);
  }
  const std::int64_t start = now_();
  headers.emplace_back("Authorization", SignRequest(credentials_, "PUT", path, {}, headers, start,
                                                    start + kSignatureSeconds));

  AppLog::Debug("object storage: PUT " + host + path + " (" + std::to_string(size) + " bytes)");
  HttpRequestOptions options;
  options.url = endpoint + crypto::PercentEncode(path, "/");
  options.method = "PUT";
  options.headers = std::move(headers);
  options.body = std::move(body);
  options.timeoutSeconds = kTransferTimeoutSeconds;
  // The signed headers, the token among them, go nowhere but the storage.
  options.redirects = RedirectPolicy::HttpsOnly;
  return std::make_shared<StorageUpload>(HttpEngine::Instance().Start(std::move(options)));
}

std::string SignRequest(const StorageCredentials& credentials, std::string_view method,
                        std::string_view path, const HttpParameters& params,
                        const HttpParameters& headers, std::int64_t startTime,
                        std::int64_t endTime) {
  const std::string keyTime = std::to_string(startTime) + ";" + std::to_string(endTime);
  const auto signKey = crypto::HmacSha1Hex(credentials.secretKey, keyTime);
  const auto canonicalParams = Canonicalize(params);
  const auto canonicalHeaders = Canonicalize(headers);
  const std::string httpString = text::ToLowerAscii(method) + "\n" + std::string(path) + "\n" +
                                 canonicalParams.pairs + "\n" + canonicalHeaders.pairs + "\n";
  const std::string stringToSign = "sha1\n" + keyTime + "\n" + crypto::Sha1Hex(httpString) + "\n";
  return "q-sign-algorithm=sha1&q-ak=" + credentials.secretId + "&q-sign-time=" + keyTime +
         "&q-key-time=" + keyTime + "&q-header-list=" + canonicalHeaders.names +
         "&q-url-param-list=" + canonicalParams.names +
         "&q-signature=" + crypto::HmacSha1Hex(signKey, stringToSign);
}

}  // namespace merolin::platform
