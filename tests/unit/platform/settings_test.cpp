/*
 * Loads settings from JSON files written to a temporary directory and checks the values that come
 * out or the error that is thrown. Most tests write the complete BuiltIn text as the base file and
 * a small second file that changes a few entries, then pass both to Settings::Load. Entries are
 * merged first and judged afterwards, so an unusable override fails the load even though the base
 * holds a good value. A refused load throws SettingsError, whose text names the entry or the file
 * at fault.
 */
#include "platform/settings/settings.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "platform/crypto/crypto.h"
#include "support/file_text.h"
#include "support/scoped_temp_dir.h"
#include "support/test_keys.h"

namespace merolin::platform {
namespace {

using merolin::testing::ScopedTempDir;
using merolin::testing::TestRsaKey;
using merolin::testing::ToDer;
using merolin::testing::WriteAll;
using ::testing::HasSubstr;

// The tests compare a loaded key with a fresh call of this, so TestRsaKey has to give the same key
// each time within a run.
std::string PublicKeyText() { return crypto::Base64Encode(TestRsaKey().publicDer); }

// A base file that loads without overrides. The raw string is split in two so that a real public
// key can be put in, since Load refuses text that is no RSA key. There is no "android" section,
// which leaves those names to their defaults.
std::string BuiltIn() {
  return R"({
  "network": {"pingUrl": "https://ping.example/", "caBundle": ""},
  "contentHost": {"android": "http://content.local/index.html",
                  "ios": "hybrid://content.local/index.html"},
  "upload": {"signingHostPre": "https://sign-pre.example",
             "signingHostOnline": "https://sign.example:8443",
             "publicKey": ")" +
         PublicKeyText() + R"(",
             "storageEndpoint": "https://{bucket}.cos.{region}.storage.example"},
  "synthesis": {"host": "tts.example:443", "uid": "123456789012345"},
  "recognition": {"host": "asr.example:443"}
})";
}

// The merge goes down to single entries: the second file gives only pingUrl under "network" and
// one host under "upload", and their neighbours keep the base values. An empty caBundle is
// accepted, unlike an empty pingUrl.
TEST(SettingsTest, OverridesReplaceSingleEntries) {
  ScopedTempDir dir("settings");
  WriteAll(dir.path() / "settings.json", BuiltIn());
  WriteAll(dir.path() / "mine.json", R"({"network": {"pingUrl": "http://127.0.0.1:9/ping"},
    "upload": {"signingHostPre": "http://127.0.0.1:8791"}})");

  auto settings = Settings::Load(dir.path() / "settings.json", dir.path() / "mine.json");
  EXPECT_EQ(settings.pingUrl, "http://127.0.0.1:9/ping");
  EXPECT_EQ(settings.caBundle, "");
  EXPECT_EQ(settings.androidContentAddress, "http://content.local/index.html");
  EXPECT_EQ(settings.iosContentAddress, "hybrid://content.local/index.html");
  EXPECT_EQ(settings.uploadSigningHostPre, "http://127.0.0.1:8791");
  EXPECT_EQ(settings.uploadSigningHostOnline, "https://sign.example:8443");
  EXPECT_EQ(settings.uploadPublicKey, PublicKeyText());
  EXPECT_EQ(settings.uploadStorageEndpoint, "https://{bucket}.cos.{region}.storage.example");
  EXPECT_EQ(settings.synthesisHost, "tts.example:443");
  EXPECT_EQ(settings.synthesisUid, "123456789012345");
  EXPECT_EQ(settings.recognitionHost, "asr.example:443");
}

// Plain http only where it cannot leave the machine.
TEST(SettingsTest, UploadAddressesAreHttpsOrLoopbackOrigins) {
  ScopedTempDir dir("settings");
  WriteAll(dir.path() / "settings.json", BuiltIn());
  for (const char* host : {"http://127.0.0.1:8791", "http://localhost", "http://[::1]:80",
                           "http://sign.localhost:9", "HTTPS://Sign.Example"}) {
    WriteAll(dir.path() / "mine.json",
             std::string(R"({"upload": {"signingHostOnline": ")") + host + R"("}})");
    EXPECT_EQ(Settings::Load(dir.path() / "settings.json", dir.path() / "mine.json")
                  .uploadSigningHostOnline,
              host);
  }
  // The storage address is a template, and it is judged with its placeholders still in the host.
  WriteAll(dir.path() / "mine.json",
           R"({"upload": {"storageEndpoint": "http://{bucket}.cos.{region}.localhost:8791"}})");
  EXPECT_NO_THROW(Settings::Load(dir.path() / "settings.json", dir.path() / "mine.json"));
}

// Each case is a second file that must make Load throw, with a piece of the message it must give.
// The base file is good, so the override alone is the cause.
TEST(SettingsTest, BadFilesAndEntriesNameWhatIsWrong) {
  struct Case {
    const char* overrides;  // null: no such file
    const char* expected;
  };
  const Case cases[] = {
      {nullptr, "cannot read"},
      {"{\"network\": ", "is not valid JSON"},
      {"{\"network\": 1e400}", "is not valid JSON"},
      {"[1]", "is not an object"},
      {R"({"network": {"pingUrl": null}})", "\"network.pingUrl\" is missing"},
      {R"({"contentHost": null})", "\"contentHost.android\" is missing"},
      {R"({"network": {"pingUrl": 5}})", "\"network.pingUrl\" must be text"},
      {R"({"network": {"pingUrl": "ftp://x/"}})", "must be an http or https address"},
      {R"({"network": {"pingUrl": ""}})", "must be an http or https address"},
      {R"({"contentHost": {"ios": "file:///etc/passwd"}})", "must be an http or hybrid address"},
      {R"({"upload": null})", "\"upload.signingHostPre\" is missing"},
      {R"({"upload": {"signingHostPre": "http://sign.example"}})",
       "\"upload.signingHostPre\" must be https, or http on a loopback host"},
      {R"({"upload": {"signingHostOnline": "ftp://sign.example"}})",
       "must be https, or http on a loopback host"},
      {R"({"upload": {"signingHostOnline": "http://localhost.example"}})",
       "must be https, or http on a loopback host"},
      {R"({"upload": {"signingHostOnline": "https://sign.example/"}})",
       "must be a scheme, host and port with no path"},
      {R"({"upload": {"signingHostOnline": "https://sign.example/resource"}})",
       "must be a scheme, host and port with no path"},
      {R"({"upload": {"signingHostOnline": "https://sign.example?a=1"}})",
       "must be a scheme, host and port with no path"},
      {R"({"upload": {"signingHostOnline": "https://me@sign.example"}})",
       "must be a scheme, host and port with no path"},
      {R"({"upload": {"publicKey": "not base64"}})", "\"upload.publicKey\" must be Base64 text"},
      {R"({"upload": {"publicKey": "Z2FyYmFnZQ=="}})",
       "\"upload.publicKey\" is no usable key: RSA public key: cannot be read ("},
      {R"({"upload": {"storageEndpoint": "https://cos.{region}.storage.example"}})",
       "\"upload.storageEndpoint\" must hold {bucket} and {region}"},
      {R"({"upload": {"storageEndpoint": "https://{bucket}.cos.storage.example"}})",
       "must hold {bucket} and {region}"},
      {R"({"upload": {"storageEndpoint": "http://{bucket}.cos.{region}.storage.example"}})",
       "\"upload.storageEndpoint\" must be https, or http on a loopback host"},
      {R"({"upload": {"storageEndpoint": "https://{bucket}.cos.{region}.example/{bucket}"}})",
       "must be a scheme, host and port with no path"},
      {R"({"synthesis": {"host": "wss://tts.example:443"}})",
       "\"synthesis.host\" must be a host and a port"},
      {R"({"synthesis": {"host": "tts.example"}})", "must be a host and a port"},
      {R"({"recognition": {"host": "asr.example"}})",
       "\"recognition.host\" must be a host and a port"},
      {R"({"synthesis": {"host": "tts.example:443/api"}})", "must be a host and a port"},
      {R"({"synthesis": {"uid": "12345678901234"}})",
       "\"synthesis.uid\" must be 15 decimal digits"},
      {R"({"synthesis": {"uid": "12345678901234x"}})", "must be 15 decimal digits"},
  };
  ScopedTempDir dir("settings");
  WriteAll(dir.path() / "settings.json", BuiltIn());
  for (const auto& c : cases) {
    auto overrides = dir.path() / "overrides.json";
    // Clears the file of the case before, so that a null case finds none wherever it stands in the
    // table.
    std::filesystem::remove(overrides);
    if (c.overrides) WriteAll(overrides, c.overrides);
    try {
      Settings::Load(dir.path() / "settings.json", overrides);
      ADD_FAILURE() << "accepted " << (c.overrides ? c.overrides : "a missing file");
    } catch (const SettingsError& error) {
      EXPECT_THAT(error.what(), HasSubstr(c.expected));
      // The message must also name the file, since two files feed one load.
      EXPECT_THAT(error.what(), HasSubstr("overrides.json"));
    }
  }
}

// The key here is well formed and readable but of the wrong kind, so it gets past the Base64 and
// parsing checks and has to be stopped by the check for RSA.
TEST(SettingsTest, APublicKeyOfAnotherKindIsRefused) {
  ScopedTempDir dir("settings");
  WriteAll(dir.path() / "settings.json", BuiltIn());
  WriteAll(dir.path() / "mine.json",
           R"({"upload": {"publicKey": ")" +
               crypto::Base64Encode(ToDer(EVP_EC_gen("P-256")).publicDer) + R"("}})");
  try {
    Settings::Load(dir.path() / "settings.json", dir.path() / "mine.json");
    ADD_FAILURE() << "took an EC key";
  } catch (const SettingsError& error) {
    EXPECT_THAT(error.what(), HasSubstr("is no usable key: RSA public key: not an RSA key (EC)"));
  }
}

// Both Android names go to Java's class lookup as they are: a name it could
// never find is refused at start-up, naming the entry.
TEST(SettingsTest, AndroidNamesMustBeDottedJavaNames) {
  // Every part between dots must be non-empty and must not begin with a digit: "com.1app" fails on
  // its second part, "a..b" on the empty one in the middle. Underscore and dollar sign may begin a
  // part. Blanks at the ends are refused, not trimmed, and the slashed form of a class name is
  // refused too.
  const struct {
    const char* name;
    bool accepted;
  } cases[] = {
      {"com.example.app", true},
      {"Main", true},
      {"_a.$b.c1", true},
      {"com.example.app.Main$Inner", true},
      {"", false},
      {"1app", false},
      {"com.1app", false},
      {"a..b", false},
      {"a.", false},
      {".a", false},
      {"a b", false},
      {" com.example.app", false},
      {"com.example.app ", false},
      {"a/b", false},
      {"com/example/App", false},
      {"com.example-app", false},
  };
  ScopedTempDir dir("settings");
  WriteAll(dir.path() / "settings.json", BuiltIn());
  const struct {
    const char* key;
    // A pointer to member ties each JSON key to the field it fills, so one loop can check both: 16
    // names for 2 entries make 32 loads.
    std::string Settings::*field;
  } entries[] = {{"applicationId", &Settings::androidApplicationId},
                 {"activityClass", &Settings::androidActivityClass}};
  for (const auto& entry : entries) {
    for (const auto& c : cases) {
      WriteAll(dir.path() / "mine.json",
               std::string(R"({"android": {")") + entry.key + R"(": ")" + c.name + R"("}})");
      try {
        auto settings = Settings::Load(dir.path() / "settings.json", dir.path() / "mine.json");
        // Fails when a bad name got through; the check in the handler fails when a good one was
        // refused, so both directions are covered.
        EXPECT_TRUE(c.accepted) << entry.key << " took \"" << c.name << "\"";
        EXPECT_EQ(settings.*entry.field, c.name);
      } catch (const SettingsError& error) {
        EXPECT_FALSE(c.accepted) << error.what();
        EXPECT_THAT(error.what(), HasSubstr(std::string("settings: \"android.") + entry.key +
                                            "\" must be a dotted Java name, as in "
                                            "com.example.app, not \"" +
                                            c.name + "\" in "));
      }
    }
  }
}

// Load is called with one path here, so the second file is optional, and a base without an
// "android" section is still complete.
TEST(SettingsTest, AndroidNamesLeftOutAreTheAppsOwn) {
  ScopedTempDir dir("settings");
  WriteAll(dir.path() / "settings.json", BuiltIn());
  auto settings = Settings::Load(dir.path() / "settings.json");
  EXPECT_EQ(settings.androidApplicationId, "com.vantel.app");
  EXPECT_EQ(settings.androidActivityClass, "com.vantel.app.MainActivity");
}

TEST(SettingsTest, CurrentIsWhatWasInstalled) {
  // Built by hand, with no file and no Load; members not named here keep their default values.
  Settings::Install(Settings{.pingUrl = "https://p/"});
  EXPECT_EQ(Settings::Current().pingUrl, "https://p/");
}

}  // namespace
}  // namespace merolin::platform
