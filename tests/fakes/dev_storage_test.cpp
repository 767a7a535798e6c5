/*
 * Runs DevStorage behind a real FakeHttpServer and talks to it over HTTP through the shared
 * HttpEngine. The fixture gives each test its own server, store and settable clock, so time moves
 * when a test changes now_. Tests get credentials by asking the signer as a client would, then use
 * them to sign PUTs for the store. Uploads go through ObjectStorageClient, while the refusal cases
 * build and sign requests by hand so that one detail at a time can be wrong.
 */
#include "fakes/dev_storage.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <nlohmann/json.hpp>
#include <string>
#include <thread>

#include "platform/crypto/crypto.h"
#include "platform/net/http_engine.h"
#include "platform/settings/settings.h"
#include "support/test_keys.h"

namespace merolin::testing {
namespace {

namespace crypto = platform::crypto;
using platform::HttpEngine;
using platform::HttpParameters;
using platform::HttpRequestOptions;
using platform::HttpTransfer;
using platform::StorageCredentials;
using ::testing::HasSubstr;

// A whole number of seconds, so dividing by 1000 gives exactly 1700000000 and expiry times can be
// compared without rounding.
constexpr std::int64_t kStartMs = 1700000000000;
constexpr std::int64_t kFiveMinutesMs = 5 * 60 * 1000;

// Escapes everything but letters and digits. Base64 signs need it: '+', '/' and '=' become %2B,
// %2F and %3D, and a bare '+' in a query may be read as a space.
std::string QueryEscape(std::string_view text) {
  std::string out;
  for (char c : text) {
    if (std::isalnum(static_cast<unsigned char>(c))) {
      out.push_back(c);
    } else {
      // Room for '%', two hex digits and the terminating NUL.
      char hex[4];
      std::snprintf(hex, sizeof hex, "%%%02X", static_cast<unsigned char>(c));
      out += hex;
    }
  }
  return out;
}

// Waits by polling, for at least ten seconds before giving up. The expectation does not stop the
// test, so a caller may get back a transfer that has not finished.
std::shared_ptr<HttpTransfer> Fetch(HttpRequestOptions options) {
  auto transfer = HttpEngine::Instance().Start(std::move(options));
  for (int i = 0; i < 10000 && !transfer->IsDone(); ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  EXPECT_TRUE(transfer->IsDone());
  return transfer;
}

std::shared_ptr<HttpTransfer> Get(const std::string& url) {
  HttpRequestOptions options;
  options.url = url;
  return Fetch(std::move(options));
}

class DevStorageTest : public ::testing::Test {
 protected:
  // The body runs once the members are constructed, so the server's port is known here. {bucket}
  // and {region} are left in the endpoint as literal placeholders.
  DevStorageTest() {
    platform::Settings::Install(
        {.uploadStorageEndpoint =
             "http://{bucket}.cos.{region}.localhost:" + std::to_string(server_.Port())});
  }

  std::int64_t NowSeconds() const { return now_.load() / 1000; }

  // The signing request the shell makes, signed with `key` over `text`
  // (by default the text the service expects).
  std::string SignUrl(const std::string& appName, std::int64_t timestamp,
                      const std::string& publicKey = TestRsaKey().publicDer,
                      std::optional<std::string> text = std::nullopt) {
    // Passing `text` signs something other than what the URL says. By default, "mero-lin-qa" at
    // kStartMs gives "appNamemero-lin-qatimestamp1700000000000".
    auto plain = text.value_or("appName" + appName + "timestamp" + std::to_string(timestamp));
    auto sign = crypto::Base64Encode(crypto::RsaEncryptPkcs1(publicKey, plain));
    return server_.Url(std::string(DevStorage::kSignPath) + "?appName=" + appName +
                       "&timestamp=" + std::to_string(timestamp) + "&sign=" + QueryEscape(sign));
  }

  // Expects 200 for refusals too, since the signer reports those in the JSON. A body that is not
  // JSON throws and fails the test.
  nlohmann::json Ask(const std::string& url) {
    auto transfer = Get(url);
    EXPECT_EQ(transfer->responseCode(), 200);
    return nlohmann::json::parse(transfer->body());
  }

  // Asks the signer instead of making credentials up, because the store accepts just those it has
  // issued.
  StorageCredentials Issue() {
    auto answer = Ask(SignUrl("mero-lin-qa", now_.load()));
    const auto& issued = answer["resultInfo"]["credentials"];
    return {.secretId = issued["tmpSecretId"],
            .secretKey = issued["tmpSecretKey"],
            .sessionToken = issued["sessionToken"],
            .expiredTime = answer["resultInfo"]["expiredTime"]};
  }

  // Sent as the Host header while the connection itself goes to server_.Url, so this name need not
  // resolve.
  std::string StoreHost() const {
    return "merolin-dev.cos.ap-dev.localhost:" + std::to_string(server_.Port());
  }

  // storage_ holds a reference to server_ and its clock reads now_, so both must be declared
  // before it. now_ is atomic because the server's threads read it while a test may change it.
  std::atomic<std::int64_t> now_{kStartMs};
  FakeHttpServer server_;
  DevStorage storage_{
      server_, {.signingKeyDer = TestRsaKey().privateDer, .nowMs = [this] { return now_.load(); }}};
};

TEST_F(DevStorageTest, SignerHandsOutFreshCredentialsForAGoodSign) {
  auto first = Ask(SignUrl("mero-lin-qa", kStartMs));
  EXPECT_EQ(first["info"], "success");
  EXPECT_EQ(first["code"], "0");
  // The request's timestamp is in milliseconds but the expiry is in seconds: 1700000000 + 1800 =
  // 1700001800.
  EXPECT_EQ(first["resultInfo"]["expiredTime"], kStartMs / 1000 + 1800);
  EXPECT_EQ(first["bucketInfo"], nlohmann::json({{"region", "ap-dev"},
                                                 {"bucketName", "merolin-dev"},
                                                 {"fileBasePath", "dev/"},
                                                 {"cdnUrl", server_.Url("/cdn/")}}));
  const auto& credentials = first["resultInfo"]["credentials"];
  for (const char* field : {"tmpSecretId", "tmpSecretKey", "sessionToken"}) {
    EXPECT_FALSE(credentials[field].get<std::string>().empty()) << field;
  }
  // Five minutes either way are still now.
  for (auto timestamp : {kStartMs - kFiveMinutesMs, kStartMs + kFiveMinutesMs}) {
    // The clock stays at kStartMs, so these two timestamps sit exactly on the edges of the
    // accepted window.
    auto again = Ask(SignUrl("mero-lin-online", timestamp));
    EXPECT_EQ(again["code"], "0");
    for (const char* field : {"tmpSecretId", "tmpSecretKey", "sessionToken"}) {
      EXPECT_NE(again["resultInfo"]["credentials"][field], credentials[field]) << field;
    }
  }
}

TEST_F(DevStorageTest, SignerRefusesBadSignsAndOldTimestamps) {
  // A well-formed key pair that the service does not hold, so a sign made with it is valid RSA but
  // cannot be decrypted to the expected text.
  const auto otherKey = ToDer(EVP_RSA_gen(1024));
  const std::string base = server_.Url(std::string(DevStorage::kSignPath));
  // In order: a sign over another app name, a sign under another key, one millisecond outside
  // either edge of the window, a sign that is not Base64, valid Base64 of bytes that were not
  // encrypted, no sign, and no query.
  const std::string cases[] = {
      SignUrl("mero-lin-qa", kStartMs, TestRsaKey().publicDer,
              "appNamemero-lin-simtimestamp" + std::to_string(kStartMs)),
      SignUrl("mero-lin-qa", kStartMs, otherKey.publicDer),
      SignUrl("mero-lin-qa", kStartMs - kFiveMinutesMs - 1),
      SignUrl("mero-lin-qa", kStartMs + kFiveMinutesMs + 1),
      base + "?appName=mero-lin-qa&timestamp=" + std::to_string(kStartMs) + "&sign=%%%",
      base + "?appName=mero-lin-qa&timestamp=" + std::to_string(kStartMs) +
          "&sign=" + QueryEscape(crypto::Base64Encode(std::string(256, 'x'))),
      base + "?appName=mero-lin-qa&timestamp=" + std::to_string(kStartMs),
      base,
  };
  for (const auto& url : cases) {
    // Compares the whole object, so a refusal that also carried credentials or a reason would
    // fail.
    EXPECT_EQ(Ask(url), nlohmann::json({{"info", "sign refused"}, {"code", "1"}})) << url;
  }
}

TEST_F(DevStorageTest, StoreKeepsWhatTheClientPutsAndServesIt) {
  auto credentials = Issue();
  // The client signs by the same clock the store checks against.
  platform::ObjectStorageClient client("ap-dev", credentials, [this] { return NowSeconds(); });
  auto upload = client.PutObject("merolin-dev", "dev/appupload/a.wav", "RIFF-wave");
  for (int i = 0; i < 10000 && !upload->IsDone(); ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  EXPECT_EQ(upload->result().status, 200);
  EXPECT_EQ(upload->result().description, "");
  // The key has no leading slash; the same key follows /cdn/ when the object is fetched below.
  EXPECT_EQ(storage_.Object("dev/appupload/a.wav"), "RIFF-wave");

  auto served = Get(server_.Url("/cdn/dev/appupload/a.wav"));
  EXPECT_EQ(served->responseCode(), 200);
  EXPECT_EQ(served->body(), "RIFF-wave");
  EXPECT_EQ(Get(server_.Url("/cdn/dev/appupload/none.wav"))->responseCode(), 404);

  // Past its key time the same client is refused, and says so.
  now_ += (platform::ObjectStorageClient::kSignatureSeconds + 1) * 1000;
  // This client's clock stays at the start while the store's has moved one second beyond
  // kSignatureSeconds, so its signature is already out of date when it arrives.
  platform::ObjectStorageClient late("ap-dev", credentials, [] { return kStartMs / 1000; });
  auto refused = late.PutObject("merolin-dev", "dev/appupload/b.wav", "x");
  for (int i = 0; i < 10000 && !refused->IsDone(); ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  EXPECT_EQ(refused->result().status, 403);
  EXPECT_EQ(refused->result().description, "HTTP 403 AccessDenied: Request has expired");
}

TEST_F(DevStorageTest, StoreRefusesWhatWasNotSignedWithIssuedCredentials) {
  const auto credentials = Issue();
  const std::int64_t start = NowSeconds();
  // Must match the period passed to SignRequest below, here "1700000000;1700000600", because the
  // longer key time case searches for this text.
  const std::string keyTime = std::to_string(start) + ";" + std::to_string(start + 600);
  struct Case {
    const char* what;
    std::function<void(HttpRequestOptions&, StorageCredentials&)> change;  // before signing
    std::function<void(HttpRequestOptions&)> tamper;                       // after signing
    int status;
    const char* code;
  };
  // Throws when the name is absent, so a case cannot quietly send an unaltered request. The match
  // is case-sensitive.
  auto header = [](HttpRequestOptions& options, const std::string& name) -> std::string& {
    for (auto& [key, value] : options.headers) {
      if (key == name) return value;
    }
    throw std::logic_error("no header " + name);
  };
  // Replaces each occurrence and resumes after the inserted text, so a replacement that contains
  // `from` cannot loop.
  auto replace = [](std::string& text, const std::string& from, const std::string& to) {
    for (auto at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size())) {
      text.replace(at, from.size(), to);
    }
  };
  const Case cases[] = {
      {"a header changed after signing",
       {},
       [&](auto& o) { header(o, "Content-Type") = "text/html"; },
       403,
       "SignatureDoesNotMatch"},
      {"a longer key time",
       {},
       [&](auto& o) {
         // Stretches the period from 600 to 6000 seconds in the header alone; the signature still
         // belongs to the shorter one.
         replace(header(o, "Authorization"), keyTime,
                 std::to_string(start) + ";" + std::to_string(start + 6000));
       },
       403,
       "SignatureDoesNotMatch"},
      {"another secret key",
       [](auto&, auto& c) { c.secretKey = "guessed"; },
       {},
       403,
       "SignatureDoesNotMatch"},
      {"an unknown secret id",
       [](auto&, auto& c) { c.secretId = "AKIDunknown"; },
       {},
       403,
       "InvalidAccessKeyId"},
      {"another token",
       {},
       [&](auto& o) { header(o, "x-cos-security-token") = "forged"; },
       403,
       "AccessDenied"},
      {"another bucket",
       {},
       [&](auto& o) {
         // Expects an unknown bucket to be reported as such, not as a signature mismatch.
         header(o, "Host") = "other.cos.ap-dev.localhost:" + std::to_string(server_.Port());
       },
       404,
       "NoSuchBucket"},
  };
  for (const auto& c : cases) {
    // Built afresh for each case, so one case's edits do not reach the next.
    HttpRequestOptions options;
    options.url = server_.Url("/dev/k.wav");
    options.method = "PUT";
    options.body = "x";
    options.headers = {{"Content-Length", "1"},
                       {"Content-Type", "application/octet-stream"},
                       {"Host", StoreHost()},
                       {"x-cos-security-token", credentials.sessionToken}};
    // A copy, so a case can sign with altered credentials while the token header keeps the issued
    // token.
    auto signing = credentials;
    if (c.change) c.change(options, signing);
    // The arguments are evaluated before the header is added, so Authorization is not among the
    // headers being signed.
    options.headers.emplace_back(
        "Authorization", platform::SignRequest(signing, "PUT", "/dev/k.wav", {}, options.headers,
                                               start, start + 600));
    if (c.tamper) c.tamper(options);
    auto answer = Fetch(options);
    EXPECT_EQ(answer->responseCode(), c.status) << c.what;
    EXPECT_THAT(answer->body(), HasSubstr(std::string("<Code>") + c.code + "</Code>")) << c.what;
    EXPECT_EQ(answer->GetResponseHeader("Content-Type"), "application/xml") << c.what;
  }
  // The cases share one key, so a single wrongly accepted PUT would show up here.
  EXPECT_EQ(storage_.Object("dev/k.wav"), std::nullopt);
}

}  // namespace
}  // namespace merolin::testing
