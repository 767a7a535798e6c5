#include "platform/settings/settings.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "support/file_text.h"
#include "support/scoped_temp_dir.h"

namespace merolin::platform {
namespace {

using merolin::testing::ScopedTempDir;
using merolin::testing::WriteAll;
using ::testing::HasSubstr;

constexpr const char* kBuiltIn = R"({
  "network": {"pingUrl": "https://ping.example/", "caBundle": ""},
  "contentHost": {"android": "http://content.local/index.html",
                  "ios": "hybrid://content.local/index.html"}
})";

TEST(SettingsTest, OverridesReplaceSingleEntries) {
  ScopedTempDir dir("settings");
  WriteAll(dir.path() / "settings.json", kBuiltIn);
  WriteAll(dir.path() / "mine.json", R"({"network": {"pingUrl": "http://127.0.0.1:9/ping"}})");

  auto settings = Settings::Load(dir.path() / "settings.json", dir.path() / "mine.json");
  EXPECT_EQ(settings.pingUrl, "http://127.0.0.1:9/ping");
  EXPECT_EQ(settings.caBundle, "");
  EXPECT_EQ(settings.androidContentAddress, "http://content.local/index.html");
  EXPECT_EQ(settings.iosContentAddress, "hybrid://content.local/index.html");
}

TEST(SettingsTest, BadFilesAndEntriesNameWhatIsWrong) {
  struct Case {
    const char* overrides;  // null: no such file
    const char* expected;
  };
  const Case cases[] = {
      {nullptr, "cannot read"},
      {"{\"network\": ", "is not valid JSON"},
      {"[1]", "is not an object"},
      {R"({"network": {"pingUrl": null}})", "\"network.pingUrl\" is missing"},
      {R"({"contentHost": null})", "\"contentHost.android\" is missing"},
      {R"({"network": {"pingUrl": 5}})", "\"network.pingUrl\" must be text"},
      {R"({"network": {"pingUrl": "ftp://x/"}})", "must be an http or https address"},
      {R"({"network": {"pingUrl": ""}})", "must be an http or https address"},
      {R"({"contentHost": {"ios": "file:///etc/passwd"}})", "must be an http or hybrid address"},
  };
  ScopedTempDir dir("settings");
  WriteAll(dir.path() / "settings.json", kBuiltIn);
  for (const auto& c : cases) {
    auto overrides = dir.path() / "overrides.json";
    std::filesystem::remove(overrides);
    if (c.overrides) WriteAll(overrides, c.overrides);
    try {
      Settings::Load(dir.path() / "settings.json", overrides);
      ADD_FAILURE() << "accepted " << (c.overrides ? c.overrides : "a missing file");
    } catch (const SettingsError& error) {
      EXPECT_THAT(error.what(), HasSubstr(c.expected));
      EXPECT_THAT(error.what(), HasSubstr("overrides.json"));
    }
  }
}

TEST(SettingsTest, CurrentIsWhatWasInstalled) {
  Settings::Install(Settings{.pingUrl = "https://p/"});
  EXPECT_EQ(Settings::Current().pingUrl, "https://p/");
}

}  // namespace
}  // namespace merolin::platform
