#include "update/code_source.h"

#include <gtest/gtest.h>

#include <stdexcept>

#include "platform/paths.h"

namespace {

using merolin::update::RequireTrustedSource;

bool Accepted(const std::string& url) {
  try {
    RequireTrustedSource(url, "the package address");
    return true;
  } catch (const std::runtime_error& error) {
    EXPECT_EQ(error.what(), "the package address must be an https address: " + url);
    return false;
  }
}

TEST(CodeSourceTest, CodeComesOnlyFromAddressesThatCannotBeTamperedWith) {
  merolin::platform::PathOptions options;
  options.assetsDir = "/opt/my app/assets";
  merolin::platform::Paths::Configure(options);
  const std::string accepted[] = {
      // What the built-in files' own addresses look like.
      merolin::platform::FileUrl("/opt/my app/assets/package.zip"),
      "https://cdn.example/p.zip",
      "HTTPS://CDN.example:8443/p.zip?v=2",
      "http://127.0.0.1:8080/manifest.json",
      "http://127.3.2.1/p.zip",
      "http://localhost/p.zip",
      "http://[::1]:9/p.zip",
      "file:///opt/my%20app/assets/sub/../package.zip",
  };
  for (const auto& url : accepted) {
    EXPECT_TRUE(Accepted(url)) << url;
  }
  for (const char* url : {
           // User info ahead of the host, which is not loopback at all.
           "http://localhost:1@cdn.example/p.zip",
           "http://127.0.0.1@cdn.example/p.zip",
           "https://user:secret@cdn.example/p.zip",
           "https://@cdn.example/p.zip",
           "http://cdn.example/p.zip",
           "http://127.0.0.1.cdn.example/p.zip",
           "ftp://cdn.example/p.zip",
           "file:///etc/passwd",
           "file:///opt/my%20app/assets/../secret",
           "file:///opt/my%20app/assets/%2e%2e/secret",
           "file:///opt/my%20app/assets%2f..%2fsecret",
           "file:///opt/my%20app/assets-other/p.zip",
           "file:///opt/my%20app/assets/",
           "/opt/my app/assets/package.zip",
           "cdn.example/p.zip",
           "",
       }) {
    EXPECT_FALSE(Accepted(url)) << url;
  }
  merolin::platform::Paths::Configure({});
}

}  // namespace
