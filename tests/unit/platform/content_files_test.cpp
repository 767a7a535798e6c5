#include "platform/content_files.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace merolin::platform::content {
namespace {

// Every answerer of content (the loopback server, the desktop view's scheme,
// the phone content host) decodes request paths with this one rule.
TEST(ContentFilesTest, RequestPathsDecodeOnceIntoAPlainDescent) {
  struct Case {
    std::string target;
    PathVerdict verdict;
    std::string relative{};  // when kOk
    bool directory = false;
  };
  const std::vector<Case> cases = {
      {"/", PathVerdict::kOk, "", true},
      {"/a/b.js?v=1#top", PathVerdict::kOk, "a/b.js"},
      {"/a%20b/%C3%A9.html", PathVerdict::kOk, "a b/\xc3\xa9.html"},
      {"/dir/", PathVerdict::kOk, "dir", true},
      {"/%252e%252e/x", PathVerdict::kOk, "%2e%2e/x"},  // decoded once only
      {"/../x", PathVerdict::kForbidden},
      {"/%2e%2e/x", PathVerdict::kForbidden},
      {"/a/./b", PathVerdict::kForbidden},
      {"/a//b", PathVerdict::kForbidden},
      {"//host/x", PathVerdict::kForbidden},
      {"/a%2fb", PathVerdict::kForbidden},  // an encoded separator
      {"/a%5cb", PathVerdict::kForbidden},
      {"/a\\b", PathVerdict::kForbidden},
      {"/C:/x", PathVerdict::kForbidden},
      {"/a:b", PathVerdict::kForbidden},
      {"/a%00b", PathVerdict::kBadRequest},  // a control byte
      {"/a%0Ab", PathVerdict::kBadRequest},
      {"/%C3", PathVerdict::kBadRequest},  // cut UTF-8
      {"/%FF", PathVerdict::kBadRequest},
      {"/%zz", PathVerdict::kBadRequest},
      {"/%4", PathVerdict::kBadRequest},
      {"x", PathVerdict::kBadRequest},  // not origin-form
      {"http://h/x", PathVerdict::kBadRequest},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.target);
    auto parsed = ParseTarget(c.target);
    EXPECT_EQ(parsed.verdict, c.verdict);
    if (c.verdict != PathVerdict::kOk) continue;
    EXPECT_EQ(parsed.relative, c.relative);
    EXPECT_EQ(parsed.directory, c.directory);
  }
}

}  // namespace
}  // namespace merolin::platform::content
