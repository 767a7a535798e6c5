#include "platform/webview/content_host.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "support/file_text.h"
#include "support/scoped_temp_dir.h"

namespace merolin::platform {
namespace {

namespace fs = std::filesystem;
using merolin::testing::ScopedTempDir;
using merolin::testing::WriteAll;

// The phone content host answers from the content directory by the same rules
// as the loopback server: no climbing out, and no link out of the directory.
TEST(ContentHostTest, AddressesNameFilesOnlyInsideTheContentDirectory) {
  ScopedTempDir dir("content-host");
  auto content = dir.path() / "webserver";
  WriteAll(content / "index.html", "page");
  WriteAll(content / "js" / "app.js", "script");
  WriteAll(dir.path() / "secret.txt", "secret");
  fs::create_symlink(dir.path() / "secret.txt", content / "out.txt");
  fs::create_symlink(content / "js" / "app.js", content / "in.js");
  WebViewOptions options;
  options.contentOrigins = {"http://merolin.content/index.html"};
  options.contentDirectory = content;
  struct Case {
    const char* url;
    ContentLookup lookup;
    fs::path file;
  };
  for (const Case& c : {
           Case{"http://merolin.content/", ContentLookup::Found, content / "index.html"},
           Case{"http://merolin.content", ContentLookup::Found, content / "index.html"},
           Case{"http://merolin.content/js/app.js?v=1", ContentLookup::Found,
                content / "js/app.js"},
           Case{"http://merolin.content/in.js", ContentLookup::Found, content / "js/app.js"},
           Case{"http://merolin.content/out.txt", ContentLookup::Missing, {}},
           Case{"http://merolin.content/nothing.html", ContentLookup::Missing, {}},
           Case{"http://merolin.content/%2e%2e/secret.txt", ContentLookup::Refused, {}},
           Case{"http://merolin.content/../secret.txt", ContentLookup::Refused, {}},
           Case{"http://elsewhere.test/index.html", ContentLookup::NotContent, {}},
       }) {
    SCOPED_TRACE(c.url);
    auto found = FindContentFile(c.url, options);
    EXPECT_EQ(found.lookup, c.lookup);
    if (c.lookup == ContentLookup::Found) {
      EXPECT_EQ(fs::canonical(found.file), fs::canonical(c.file));
    }
  }
}

}  // namespace
}  // namespace merolin::platform
