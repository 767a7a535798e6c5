/*
 * Tests uploads in three layers: the content that names the signing URL and app name, the
 * configuration value that chooses the environment, and whole uploads over loopback servers. In
 * the fixture, a Put first asks the signing path for credentials, then sends the body to the
 * store, then yields the address the object is served under. DevStorage plays both signer and
 * store on one server, and some tests swap one of them by installing new Settings before they
 * upload. Settings and GlobalSettings::config() are shared state, so a test has to set what it
 * needs before calling the code that reads it.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <regex>
#include <string>
#include <vector>

#include "../net/net_fixture.h"
#include "fakes/dev_storage.h"
#include "platform/crypto/crypto.h"
#include "platform/log/app_log.h"
#include "platform/settings/settings.h"
#include "speech/native_record_asr_create_handler.h"
#include "support/secret_markers.h"
#include "support/test_keys.h"
#include "update/config_text.h"
#include "upload/oss_helper_v2.h"

namespace {

namespace markers = merolin::testing::markers;

using merolin::platform::LogCapture;
using merolin::platform::Settings;
using merolin::speech::NativeRecordAsrCreateHandler;
using merolin::testing::DevStorage;
using merolin::testing::FakeHttpServer;
using merolin::testing::FakeResponse;
using merolin::testing::TestRsaKey;
using merolin::upload::OssContentV2;
using merolin::upload::OssHelperV2;
using merolin::upload::OssUtils;
using Env = OssHelperV2::Env;
using ServerType = OssHelperV2::ServerType;
namespace crypto = merolin::platform::crypto;

// The public key is the counterpart of the private key that the tests decrypt with and that
// DevStorage receives, so a sign made under these settings can be opened again. The pre host
// serves Dev, Qa and Sim; the online host serves Online alone.
Settings UploadSettings(const std::string& pre, const std::string& online,
                        const std::string& endpoint) {
  Settings settings;
  settings.uploadSigningHostPre = pre;
  settings.uploadSigningHostOnline = online;
  settings.uploadPublicKey = crypto::Base64Encode(TestRsaKey().publicDer);
  settings.uploadStorageEndpoint = endpoint;
  return settings;
}

merolin::update::ConfigText Configured(std::string devType) {
  merolin::update::ConfigText config;
  config.devType = std::move(devType);
  return config;
}

TEST(OssContentTest, EachEnvironmentHasItsSigningServiceAndAppName) {
  Settings::Install(UploadSettings("https://pre.test:8443", "https://online.test", ""));
  struct Case {
    Env env;
    const char* url;
    const char* appName;
  };
  // Dev and Qa share an app name as well as a host, while Sim shares only the host. The port in
  // the pre host has to survive into the URL.
  for (const auto& [env, url, appName] : {
           Case{Env::Dev, "https://pre.test:8443/resource/security/sign", "mero-lin-qa"},
           Case{Env::Qa, "https://pre.test:8443/resource/security/sign", "mero-lin-qa"},
           Case{Env::Sim, "https://pre.test:8443/resource/security/sign", "mero-lin-sim"},
           Case{Env::Online, "https://online.test/resource/security/sign", "mero-lin-online"},
       }) {
    // The server type must not change the URL or the app name.
    for (auto server : {ServerType::US, ServerType::CN}) {
      auto content = OssHelperV2::CreateContent(env, server);
      EXPECT_EQ(content.URL(), url);
      EXPECT_EQ(content.AppName(), appName);
    }
  }
  // One content has an unknown environment, the other an unknown server type. Either one alone
  // must make both AppName() and URL() throw.
  for (const auto& content : {OssContentV2{.env = static_cast<Env>(4)},
                              OssContentV2{.serverType = static_cast<ServerType>(2)}}) {
    // EXPECT_THROW checks only the type, so the inner catch compares the text and then rethrows;
    // without the rethrow the outer check would see no exception and fail.
    EXPECT_THROW(
        {
          try {
            content.AppName();
          } catch (const std::runtime_error& error) {
            EXPECT_STREQ(error.what(), "不存在的环境配置.");
            throw;
          }
        },
        std::runtime_error);
    EXPECT_THROW(content.URL(), std::runtime_error);
  }
}

TEST(OssContentTest, TheConfigurationsDevTypeChoosesTheEnvironment) {
  using merolin::update::GlobalSettings;
  // The names come in lower, upper and mixed case, so a match that insisted on one style would
  // fail here.
  for (const auto& [devType, env] : std::vector<std::pair<std::string, Env>>{
           {"dev", Env::Dev}, {"QA", Env::Qa}, {"Sim", Env::Sim}, {"online", Env::Online}}) {
    GlobalSettings::config() = Configured(devType);
    EXPECT_EQ(NativeRecordAsrCreateHandler::GetEnv(), env) << devType;
  }
  // An unknown name and a missing configuration must end in the same error rather than in a
  // default environment.
  for (bool configured : {true, false}) {
    if (configured) {
      GlobalSettings::config() = Configured("prod");
    } else {
      GlobalSettings::config().reset();
    }
    try {
      NativeRecordAsrCreateHandler::GetEnv();
      ADD_FAILURE() << "no environment expected";
    } catch (const std::runtime_error& error) {
      EXPECT_STREQ(error.what(), "未知的环境类型.");
    }
  }
  GlobalSettings::config().reset();
}

TEST(OssContentTest, QueryValuesAreEscapedInTheirOrderAndTheSignEncryptsItsText) {
  // The result includes the leading question mark and keeps the pairs in the order given. Base64
  // can contain plus, slash and equals signs, so "+c/d==" becomes "%2Bc%2Fd%3D%3D"; a bare plus
  // could be read as a space in a query.
  EXPECT_EQ(OssUtils::EscapeURLParamter({{"appName", "mero-lin-qa"},
                                         {"timestamp", "1700000000123"},
                                         {"sign", std::string(markers::kUploadSign) + "+c/d=="}}),
            "?appName=mero-lin-qa&timestamp=1700000000123&sign=" +
                std::string(markers::kUploadSign) + "%2Bc%2Fd%3D%3D");
  // The signed text is each name followed by its value with no separators, 40 bytes here. PKCS #1
  // v1.5 encryption pads with random bytes, so the cipher differs from run to run and the test has
  // to decrypt it instead of comparing it with a fixed string.
  auto sign = OssHelperV2::RSAEncrypt(crypto::Base64Encode(TestRsaKey().publicDer),
                                      "appNamemero-lin-qatimestamp1700000000123");
  auto cipher = crypto::Base64Decode(sign);
  ASSERT_TRUE(cipher);
  EXPECT_EQ(cipher->size(), 256u);  // one 2048-bit block
  EXPECT_EQ(crypto::RsaDecryptPkcs1(TestRsaKey().privateDer, *cipher),
            "appNamemero-lin-qatimestamp1700000000123");
  auto now = OssHelperV2::GetCurrentTime();
  // Thirteen digits means milliseconds since the epoch; seconds would give ten.
  EXPECT_EQ(std::to_string(now).size(), 13u);
}

// The whole upload against the dev signing service and store on a loopback
// server: the store checks every request's signature.
class OssUploadTest : public merolin::testing::NetTest {
 protected:
  // The member servers are already built when this body runs, so their ports are known. The braces
  // in the endpoint are passed on as placeholders, not filled in here.
  OssUploadTest() {
    Settings::Install(
        UploadSettings(server_.BaseUrl(), online_.BaseUrl(),
                       "http://{bucket}.cos.{region}.localhost:" + std::to_string(server_.Port())));
  }

  // A finished task fills one of the two: url on success, error with the exception's text on
  // failure.
  struct Outcome {
    std::string url, error;
  };

  // Drives the loop until the task completes, then turns Result(), which rethrows the task's
  // exception, into an Outcome. If the task never completes, both strings stay empty, but the
  // expectation has already failed the test by then.
  Outcome Run(ravix::Task<std::string> task) {
    EXPECT_TRUE(RunUntil([&] { return task.IsCompleted(); }));
    if (!task.IsCompleted()) return {};
    try {
      return {task.Result(), ""};
    } catch (const std::exception& error) {
      return {"", error.what()};
    }
  }

  // The default Qa environment sends the signing request to server_, the pre host, and not to
  // online_.
  Outcome Put(std::string body, Env env = Env::Qa) {
    return Run(OssHelperV2::PutObject(OssHelperV2::CreateContent(env, ServerType::CN),
                                      std::move(body), ".wav"));
  }

  // The order matters: storage_ is constructed from server_, so the servers must be declared
  // first. online_ gets no DevStorage and serves to show whether a request went to the wrong host.
  FakeHttpServer server_, online_;
  DevStorage storage_{server_, {.signingKeyDer = TestRsaKey().privateDer, .fileBasePath = "a/b/"}};
};

TEST_F(OssUploadTest, TheStoredObjectIsServedUnderTheAddressItYields) {
  LogCapture log;
  std::string wav(1024, 'w');
  auto outcome = Put(wav);
  ASSERT_EQ(outcome.error, "");
  std::smatch key;
  const std::string cdn = server_.Url("/cdn/");
  // The name is a lower-case version 4 UUID: the third group starts with 4 and the fourth with 8,
  // 9, a or b. The match results point into outcome.url, so that string must stay unchanged until
  // key[1] has been read.
  ASSERT_TRUE(std::regex_match(
      outcome.url, key,
      std::regex(cdn + "(a/b/appupload/[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-"
                       "[0-9a-f]{12}\\.wav)")))
      << outcome.url;
  // key[1] is the part after /cdn/, which is the key the store files the object under.
  EXPECT_EQ(storage_.Object(key[1]), wav);
  // The signing request named the app and its time, the sign escaped.
  auto signing = server_.Requests(DevStorage::kSignPath);
  ASSERT_EQ(signing.size(), 1u);
  EXPECT_THAT(signing[0].target,
              ::testing::MatchesRegex("/resource/security/sign\\?appName=mero-lin-qa&timestamp="
                                      "[0-9]{13}&sign=[A-Za-z0-9%]+"));
  const auto& target = signing[0].target;
  // The 6 skips the length of "&sign=", leaving the value up to the end of the target.
  EXPECT_EQ(target.substr(target.find("&sign=") + 6).find_first_of("+/="), std::string::npos);
  EXPECT_TRUE(online_.Requests(DevStorage::kSignPath).empty());
  // Nothing secret reached the log.
  for (const auto& entry : log.Entries()) {
    EXPECT_EQ(entry.text.find("sign="), std::string::npos) << entry.text;
    EXPECT_EQ(entry.text.find("q-signature"), std::string::npos) << entry.text;
  }
}

TEST_F(OssUploadTest, FilesOfEverySizeAndTwoAtOnceArriveWhole) {
  for (std::size_t size : {std::size_t{1} << 10, std::size_t{1} << 20, std::size_t{50} << 20}) {
    std::string body(size, '\0');
    // The pattern repeats every 251 bytes (0, 131, 11, ...). As 251 is an odd prime, blocks of a
    // power-of-two size never line up with it, so a dropped, repeated or swapped block changes the
    // body. It also contains zero bytes.
    for (std::size_t i = 0; i < size; ++i) body[i] = static_cast<char>(i * 131 % 251);
    auto outcome = Put(body);
    ASSERT_EQ(outcome.error, "") << size;
    auto key = outcome.url.substr(server_.Url("/cdn/").size());
    EXPECT_EQ(storage_.Object(key), body) << size;
  }
  // Both uploads are created before either is waited for, so they can overlap. The bodies differ
  // in their letter, which would reveal data ending up under the other key.
  auto first = OssHelperV2::PutObject(OssHelperV2::CreateContent(Env::Dev, ServerType::CN),
                                      std::string(300000, 'a'), ".wav");
  auto second = OssHelperV2::PutObject(OssHelperV2::CreateContent(Env::Sim, ServerType::CN),
                                       std::string(300000, 'b'), ".wav");
  auto one = Run(first), two = Run(second);
  ASSERT_EQ(one.error + two.error, "");
  EXPECT_NE(one.url, two.url);
  EXPECT_EQ(storage_.Object(one.url.substr(server_.Url("/cdn/").size())), std::string(300000, 'a'));
  EXPECT_EQ(storage_.Object(two.url.substr(server_.Url("/cdn/").size())), std::string(300000, 'b'));
}

// Each way an upload fails, with the text the caller sees.
TEST_F(OssUploadTest, FailuresCarryTheirOwnTexts) {
  // Only the signing host is replaced, so its replies can be scripted while the store stays on
  // server_.
  FakeHttpServer signer;
  Settings::Install(
      UploadSettings(signer.BaseUrl(), signer.BaseUrl(),
                     "http://{bucket}.cos.{region}.localhost:" + std::to_string(server_.Port())));
  const std::string path = DevStorage::kSignPath;

  // Code 0 alone does not make a success: this reply has the info "ok" and no resultInfo and is
  // refused, whereas the later one with "success" and credentials gets as far as the store.
  signer.Script(path, {.body = R"({"info":"ok","code":"0"})"});
  EXPECT_EQ(Put("x").error, "oss service error: oss upload with an error code 0 success data: ok");

  // The failed request's address is named without its query, the sign.
  LogCapture signingLog;
  signer.Script(path, {.status = 500, .body = "down"});
  EXPECT_THAT(Put("x").error, ::testing::StartsWith("oss service error with error data:" +
                                                    signer.Url(path) + "?… error: "));
  for (const auto& entry : signingLog.Entries()) {
    EXPECT_EQ(entry.text.find("sign="), std::string::npos) << entry.text;
  }

  // An empty body gives the same lead text with nothing after it, so the whole string is compared.
  signer.Script(path, {.body = ""});
  EXPECT_EQ(Put("x").error, "oss service error with error data:");

  // Credentials the store never issued: its 403 and error code come back.
  const std::string forgedKey = std::string(markers::kTmpSecretKey) + "forged";
  const std::string forgedToken = std::string(markers::kSessionToken) + "forged";
  // The raw literals close and reopen around the inserted values, so "forged" is joined to the
  // marker inside the JSON string. Their line breaks fall between JSON tokens, where whitespace is
  // allowed.
  signer.Script(path, {.body = R"({"info":"success","code":"0","resultInfo":{"credentials":
      {"tmpSecretId":")" + std::string(markers::kTmpSecretId) +
                               R"(forged","tmpSecretKey":")" + forgedKey + R"(","sessionToken":")" +
                               forgedToken + R"("},
      "expiredTime":1},"bucketInfo":{"region":"ap-dev","bucketName":"merolin-dev",
      "fileBasePath":"a/b/","cdnUrl":"https://cdn.test/"}})"});
  LogCapture log;
  auto refused = Put("x").error;
  EXPECT_THAT(refused,
              ::testing::StartsWith("tencent oss return an errorcode,errorcode is 403,info:"));
  EXPECT_THAT(refused, ::testing::HasSubstr("InvalidAccessKeyId"));
  // The text the caller receives is also logged as an error, behind a prefix.
  EXPECT_TRUE(
      log.Contains(merolin::platform::LogLevel::Error, "tencent oss: exception: " + refused));
  for (const auto& entry : log.Entries()) {
    EXPECT_EQ(entry.text.find(forgedKey), std::string::npos) << entry.text;
    EXPECT_EQ(entry.text.find(forgedToken), std::string::npos) << entry.text;
  }
}

TEST_F(OssUploadTest, AStoreThatGoesAwayMidTransferFailsTheUploadOnce) {
  FakeHttpServer store;
  store.HandleOthers([](const merolin::testing::RecordedRequest&) {
    return FakeResponse{.resetConnection = true};
  });
  // Credentials from the real signer, the store on a port that resets.
  Settings::Install(
      UploadSettings(server_.BaseUrl(), server_.BaseUrl(),
                     "http://{bucket}.cos.{region}.localhost:" + std::to_string(store.Port())));
  auto outcome = Put(std::string(4 << 20, 'z'));
  // The code is 0 where a refusal had 403, because the connection was reset before any HTTP status
  // came back.
  EXPECT_THAT(outcome.error,
              ::testing::StartsWith("tencent oss return an errorcode,errorcode is 0,"));
  // One connection in total shows that the failed transfer was not tried again.
  EXPECT_EQ(store.Connections(), 1);
}

}  // namespace
