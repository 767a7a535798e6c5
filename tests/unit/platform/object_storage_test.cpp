#include "platform/net/object_storage.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <stdexcept>
#include <thread>

#include "fakes/dev_storage.h"
#include "fakes/http_server.h"
#include "platform/log/app_log.h"
#include "platform/net/http_engine.h"
#include "platform/settings/settings.h"
#include "support/secret_markers.h"

namespace merolin::platform {
namespace {

namespace markers = merolin::testing::markers;

using merolin::testing::CheckStoreSignature;
using merolin::testing::FakeHttpServer;
using merolin::testing::FakeResponse;
using merolin::testing::RecordedRequest;
using ::testing::HasSubstr;
using ::testing::StartsWith;

// The worked example of the storage's public documentation of its request
// signature: an upload with seven signed headers, a non-ASCII path, and the
// intermediate values the documentation gives along the way.
TEST(StorageSignatureTest, ReproducesTheDocumentedExample) {
  const StorageCredentials credentials{.secretId = "AKIDQjz3ltompVjBni5LitkWHFlFpwkn9U5q",
                                       .secretKey = "BQYIM75p8x0iWVFSIgqEKwFprpRSVHlz"};
  const HttpParameters headers = {
      {"Date", "Thu, 16 May 2019 06:45:51 GMT"},
      {"Host", "examplebucket-1250000000.cos.ap-beijing.myqcloud.com"},
      {"Content-Type", "text/plain"},
      {"Content-Length", "13"},
      {"Content-MD5", "mQ/fVh815F3k6TAUm8m0eg=="},
      {"x-cos-acl", "private"},
      {"x-cos-grant-read", "uin=\"100000000011\""},
  };
  EXPECT_EQ(SignRequest(credentials, "PUT", "/exampleobject(腾讯云)", {}, headers, 1557989151,
                        1557996351),
            "q-sign-algorithm=sha1&q-ak=AKIDQjz3ltompVjBni5LitkWHFlFpwkn9U5q"
            "&q-sign-time=1557989151;1557996351&q-key-time=1557989151;1557996351"
            "&q-header-list=content-length;content-md5;content-type;date;host;x-cos-acl;"
            "x-cos-grant-read&q-url-param-list="
            "&q-signature=3b8851a11a569213c17ba8fa7dcf2abec6935172");
}

// Expected values made with another implementation of the documented rules.
TEST(StorageSignatureTest, CanonicalisesNamesValuesAndOrder) {
  const StorageCredentials credentials{.secretId = "AKIDtest", .secretKey = "secret"};
  const std::string times = "&q-sign-time=1700000000;1700000600&q-key-time=1700000000;1700000600";
  struct Case {
    const char* method;
    const char* path;
    HttpParameters params, headers;
    std::string lists, signature;
  };
  const Case cases[] = {
      {"GET",
       "/",
       {},
       {},
       "&q-header-list=&q-url-param-list=",
       "36f968789d1733bbea1b964e9903f3e7a3093a28"},
      // Parameter names lower-cased and sorted; an empty value still counts.
      {"GET",
       "/",
       {{"Prefix", "example-folder/"}, {"max-keys", "20"}, {"versions", ""}},
       {},
       "&q-header-list=&q-url-param-list=max-keys;prefix;versions",
       "25f14db0b08ce74526ea627b41e73f81880cf32e"},
      // Every byte but letters, digits and -_.~ of a value is encoded.
      {"PUT",
       "/a/b.wav",
       {},
       {{"X-Cos-Meta-Note", "a b&c=d~*'()!"},
        {"Host", "bkt-1.cos.ap-test.localhost:8080"},
        {"Content-Length", "0"}},
       "&q-header-list=content-length;host;x-cos-meta-note&q-url-param-list=",
       "7ba6fc8bcfa9dedf1198f1ef0a0e58426a9e259c"},
      // The path goes in as it is; values are encoded byte by byte.
      {"PUT",
       "/音频/a b.wav",
       {},
       {{"x-cos-meta-name", "值"}},
       "&q-header-list=x-cos-meta-name&q-url-param-list=",
       "22ba6babe5f573aa6c56eb0bc9775fbe745610be"},
  };
  for (const auto& c : cases) {
    auto signature =
        SignRequest(credentials, c.method, c.path, c.params, c.headers, 1700000000, 1700000600);
    EXPECT_EQ(signature, "q-sign-algorithm=sha1&q-ak=AKIDtest" + times + c.lists +
                             "&q-signature=" + c.signature)
        << c.path;
  }
  // Neither the case of a name nor the order of the entries changes it.
  EXPECT_EQ(
      SignRequest(credentials, "put", "/a/b.wav", {},
                  {{"content-length", "0"},
                   {"HOST", "bkt-1.cos.ap-test.localhost:8080"},
                   {"x-cos-meta-note", "a b&c=d~*'()!"}},
                  1700000000, 1700000600),
      SignRequest(credentials, "PUT", "/a/b.wav", {}, cases[2].headers, 1700000000, 1700000600));
}

constexpr std::int64_t kNow = 1700000000;

class ObjectStorageClientTest : public ::testing::Test {
 protected:
  ObjectStorageClientTest() { UseServer(server_); }

  void UseServer(const FakeHttpServer& server) {
    const std::string scheme = server.BaseUrl().starts_with("https") ? "https" : "http";
    Settings::Install(Settings{
        .uploadStorageEndpoint =
            scheme + "://{bucket}.cos.{region}.localhost:" + std::to_string(server.Port())});
    HttpEngine::Instance().SetCaBundle(FakeHttpServer::CaCertificate());
  }

  ObjectStorageClient Client() {
    return ObjectStorageClient("ap-test", credentials_, [] { return kNow; });
  }

  static StoragePutResult Finish(const std::shared_ptr<StorageUpload>& upload) {
    for (int i = 0; i < 10000 && !upload->IsDone(); ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    EXPECT_TRUE(upload->IsDone());
    return upload->result();
  }

  StoragePutResult PutAnswered(const FakeResponse& answer) {
    server_.Script("/dev/answer.wav", answer);
    return Finish(Client().PutObject("bkt-1", "dev/answer.wav", "body"));
  }

  const StorageCredentials credentials_{.secretId = markers::kTmpSecretId,
                                        .secretKey = markers::kTmpSecretKey,
                                        .sessionToken = markers::kSessionToken,
                                        .expiredTime = kNow + 1800};
  FakeHttpServer server_;
};

TEST_F(ObjectStorageClientTest, PutsTheBodyWithTheSignedHeaders) {
  server_.Script("/dev/appupload/u%201.wav", {.headers = {{"ETag", "\"e\""}}});
  auto upload = Client().PutObject("bkt-1", "dev/appupload/u 1.wav", std::string("RIFF\0\1", 6));
  auto result = Finish(upload);
  EXPECT_EQ(result.status, 200);
  EXPECT_EQ(result.description, "");

  auto requests = server_.Requests("/dev/appupload/u%201.wav");
  ASSERT_EQ(requests.size(), 1u);
  const auto& request = requests[0];
  EXPECT_EQ(request.method, "PUT");
  EXPECT_EQ(request.body, std::string("RIFF\0\1", 6));
  EXPECT_EQ(request.Header("Host"),
            "bkt-1.cos.ap-test.localhost:" + std::to_string(server_.Port()));
  EXPECT_EQ(request.Header("Content-Length"), "6");
  EXPECT_EQ(request.Header("x-cos-security-token"), markers::kSessionToken);
  EXPECT_THAT(request.Header("Authorization").value_or(""),
              StartsWith("q-sign-algorithm=sha1&q-ak=" + std::string(markers::kTmpSecretId) +
                         "&q-sign-time=1700000000;1700000600"
                         "&q-key-time=1700000000;1700000600&q-header-list=content-length;"
                         "content-type;host;x-cos-security-token&q-url-param-list=&q-signature="));
  // What arrived is what was signed.
  auto refusal = CheckStoreSignature(request, credentials_, kNow);
  EXPECT_FALSE(refusal) << refusal->code;
}

TEST_F(ObjectStorageClientTest, DescribesEveryAnswerButA200) {
  auto xml = [](int status, std::string body) {
    return FakeResponse{
        .status = status, .headers = {{"Content-Type", "application/xml"}}, .body = body};
  };
  struct Case {
    FakeResponse answer;
    long status;
    std::string description;
  };
  const Case cases[] = {
      {xml(403,
           "<?xml version='1.0' encoding='utf-8' ?>\n<Error>\n"
           "  <Code>SignatureDoesNotMatch</Code>\n"
           "  <Message>The Signature you specified is invalid.</Message>\n"
           "  <Resource>bkt-1.cos.ap-test.localhost/dev/answer.wav</Resource>\n</Error>"),
       403, "HTTP 403 SignatureDoesNotMatch: The Signature you specified is invalid."},
      {xml(404,
           "<Error><Code>NoSuchBucket</Code><Message>&lt;bkt-1&gt; &amp;\nco.</Message>"
           "</Error>"),
       404, "HTTP 404 NoSuchBucket: <bkt-1> & co."},
      {xml(503, "<Error><Code>SlowDown</Code></Error>"), 503, "HTTP 503 SlowDown"},
      // A long message is cut at a whole character.
      {xml(403, "<Error><Code>AccessDenied</Code><Message>" + std::string(199, 'x') +
                    "\xc3\xa9\xc3\xa9</Message></Error>"),
       403, "HTTP 403 AccessDenied: " + std::string(199, 'x') + "…"},
      // Not the service's error: only the status says anything.
      {{.status = 500, .body = "<html><Code>x</Code></html>"}, 500, "HTTP 500"},
      {xml(400, "<Error><Code>Cut"), 400, "HTTP 400"},
      {{.status = 204}, 204, "HTTP 204"},
  };
  for (const auto& c : cases) {
    auto result = PutAnswered(c.answer);
    EXPECT_EQ(result.status, c.status);
    EXPECT_EQ(result.description, c.description);
  }
}

TEST_F(ObjectStorageClientTest, WithoutAnAnswerTheTransportSaysWhy) {
  auto reset = PutAnswered({.resetConnection = true});
  EXPECT_EQ(reset.status, 0);
  EXPECT_FALSE(reset.description.empty());

  std::uint16_t closedPort = 0;
  {
    FakeHttpServer gone;
    closedPort = gone.Port();
  }
  Settings::Install(Settings{.uploadStorageEndpoint = "http://{bucket}.cos.{region}.localhost:" +
                                                      std::to_string(closedPort)});
  auto refused = Finish(Client().PutObject("bkt-1", "k", "body"));
  EXPECT_EQ(refused.status, 0);
  EXPECT_THAT(refused.description, HasSubstr(std::to_string(closedPort)));
}

TEST_F(ObjectStorageClientTest, HttpsIsVerifiedAgainstTheConfiguredAuthorities) {
  FakeHttpServer trusted(FakeHttpServer::Tls::Trusted);
  trusted.Script("/k", {});
  UseServer(trusted);
  EXPECT_EQ(Finish(Client().PutObject("bkt-1", "k", "body")).status, 200);

  FakeHttpServer untrusted(FakeHttpServer::Tls::Untrusted);
  untrusted.Script("/k", {});
  UseServer(untrusted);
  auto refused = Finish(Client().PutObject("bkt-1", "k", "body"));
  EXPECT_EQ(refused.status, 0);
  EXPECT_THAT(refused.description, HasSubstr("certificate"));
  EXPECT_EQ(untrusted.Hits("/k"), 0);
}

TEST_F(ObjectStorageClientTest, NoCredentialReachesTheLog) {
  LogCapture capture;
  server_.Script("/ok", {});
  auto client = Client();
  Finish(client.PutObject("bkt-1", "ok", "body"));
  PutAnswered({.status = 403, .body = "<Error><Code>AccessDenied</Code></Error>"});

  auto requests = server_.Requests("/ok");
  ASSERT_FALSE(requests.empty());
  auto authorization = requests[0].Header("Authorization").value_or("");
  auto signature = authorization.substr(authorization.rfind('=') + 1);
  ASSERT_EQ(signature.size(), 40u);
  auto entries = capture.Entries();
  EXPECT_FALSE(entries.empty());
  for (const auto& entry : entries) {
    for (const std::string& secret :
         {credentials_.secretKey, credentials_.sessionToken, signature}) {
      EXPECT_THAT(entry.text, ::testing::Not(HasSubstr(secret))) << entry.text;
    }
  }
}

TEST_F(ObjectStorageClientTest, AbortEndsTheUpload) {
  server_.Script("/slow", {.body = "x", .stallAfterBytes = 0});
  auto upload = Client().PutObject("bkt-1", "slow", "body");
  ASSERT_TRUE(server_.WaitForHits("/slow", 1, std::chrono::seconds(5)));
  upload->Abort();
  EXPECT_TRUE(upload->IsDone());
  EXPECT_EQ(upload->result().status, 0);
  EXPECT_EQ(upload->result().description, "aborted");
}

TEST_F(ObjectStorageClientTest, NamesThatWouldChangeTheAddressAreRefused) {
  auto client = Client();
  for (const char* bucket : {"", "evil.example/x", "a@b", "b:1", "b?x"}) {
    EXPECT_THROW(client.PutObject(bucket, "k", "body"), std::runtime_error) << bucket;
  }
  EXPECT_THROW(client.PutObject("bkt-1", "", "body"), std::runtime_error);
  EXPECT_THROW(ObjectStorageClient("ap/x", credentials_).PutObject("bkt-1", "k", "b"),
               std::runtime_error);
  EXPECT_EQ(server_.Connections(), 0);
}

}  // namespace
}  // namespace merolin::platform
