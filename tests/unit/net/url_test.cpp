/*
 * Checks how an address is split, which hosts count as loopback, how a redirect target is resolved
 * and which redirects the HttpsOnly policy lets through. The tests are tables or short lists of
 * inputs fed to free functions, with no network and no state carried between them. Loopback and
 * parsing rules meet in the redirect table, where a host is judged by what the parser takes it to
 * be and not by how the text looks.
 */
#include "platform/net/url.h"

#include <gtest/gtest.h>

namespace {

using merolin::platform::IsLoopbackHost;
using merolin::platform::ParseUrl;
using merolin::platform::RedirectAllowed;
using merolin::platform::RedirectPolicy;
using merolin::platform::ResolveUrl;

TEST(UrlTest, PartsAreThoseTheTransferWillUse) {
  struct Case {
    const char* url;
    const char* scheme;
    std::optional<std::string> user;
    std::optional<std::string> password;
    const char* host;
    // 0 when the address names no port; the scheme's default is not filled in.
    int port;
    const char* path;
    const char* query;
  };
  // The second row shows the order: "/a/../b%20c" loses its dot segments to give "/b%20c", then
  // decodes to "/b c". The query keeps its escapes, and the host keeps its capitals though the
  // scheme is lowered. In "0x7f.1" the last number fills the three remaining bytes, hence
  // 127.0.0.1.
  const Case cases[] = {
      // The text before "@" is user info, not the host.
      {"http://localhost:1@cdn.example/p.zip", "http", "localhost", "1", "cdn.example", 0, "/p.zip",
       ""},
      {"HTTPS://Cdn.Example:8443/a/../b%20c?x=1&y=%2F#frag", "https", std::nullopt, std::nullopt,
       "Cdn.Example", 8443, "/b c", "x=1&y=%2F"},
      {"https://@host/", "https", "", std::nullopt, "host", 0, "/", ""},
      {"http://0x7f.1/x", "http", std::nullopt, std::nullopt, "127.0.0.1", 0, "/x", ""},
      {"http://[0:0::1]:9/", "http", std::nullopt, std::nullopt, "[::1]", 9, "/", ""},
      // Dot segments go before decoding: an encoded one stays in the path.
      {"file:///assets/%2e%2e/x", "file", std::nullopt, std::nullopt, "", 0, "/assets/../x", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.url);
    auto parsed = ParseUrl(c.url);
    ASSERT_TRUE(parsed);
    EXPECT_EQ(parsed->scheme, c.scheme);
    EXPECT_EQ(parsed->user, c.user);
    EXPECT_EQ(parsed->password, c.password);
    EXPECT_EQ(parsed->host, c.host);
    EXPECT_EQ(parsed->port, c.port);
    EXPECT_EQ(parsed->path, c.path);
    EXPECT_EQ(parsed->query, c.query);
  }
  using namespace std::string_view_literals;
  const std::string_view refusedUrls[] = {
      "cdn.example/p.zip",  "javascript:alert(1)", "http://a b/",    "http://h:99999/",
      "file://elsewhere/x", "file:///a%00b",       "http://h/\0x"sv, ""};
  for (auto refused : refusedUrls) {
    EXPECT_FALSE(ParseUrl(refused)) << refused;
  }
}

TEST(UrlTest, LoopbackHosts) {
  for (const char* host : {"127.0.0.1", "127.9.8.7", "localhost", "LocalHost", "::1", "[::1]"}) {
    EXPECT_TRUE(IsLoopbackHost(host)) << host;
  }
  for (const char* host : {"128.0.0.1", "127.0.0.1.cdn.example", "localhost.cdn.example", "::2",
                           "[::ffff:8.8.8.8]", "0.0.0.0", ""}) {
    EXPECT_FALSE(IsLoopbackHost(host)) << host;
  }
}

TEST(UrlTest, RedirectTargetsAreResolvedAgainstTheCurrentAddress) {
  EXPECT_EQ(ResolveUrl("https://a.example/dir/p.zip", "../q.zip"), "https://a.example/q.zip");
  EXPECT_EQ(ResolveUrl("https://a.example/dir/p.zip", "//b.example/z"), "https://b.example/z");
  EXPECT_EQ(ResolveUrl("https://a.example/p", "http://c.example/p"), "http://c.example/p");
  EXPECT_EQ(ResolveUrl("not an address", "/p"), std::nullopt);
}

TEST(UrlTest, HttpsOnlyPolicyDecisions) {
  struct Case {
    const char* from;
    const char* to;
    bool allowed;
  };
  // An https target passes from either scheme. A plain http target passes just when both ends are
  // loopback, so neither an https page nor a remote http page may lead to 127.0.0.1. In the row
  // with "localhost:1@" the host is cdn.example.
  const Case cases[] = {
      {"https://a.example/p", "https://b.example/p", true},
      {"http://a.example/p", "https://b.example/p", true},
      {"https://a.example/p", "http://b.example/p", false},
      {"https://a.example/p", "http://127.0.0.1/p", false},
      {"http://127.0.0.1:8/p", "http://localhost:9/p", true},
      {"http://127.0.0.1:8/p", "http://cdn.example/p.zip", false},
      {"http://127.0.0.1:8/p", "http://localhost:1@cdn.example/p.zip", false},
      {"http://a.example/p", "http://127.0.0.1/p", false},
      {"https://a.example/p", "file:///etc/passwd", false},
      {"https://a.example/p", "not an address", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(RedirectAllowed(RedirectPolicy::HttpsOnly, c.from, c.to), c.allowed)
        << c.from << " -> " << c.to;
    // The Any policy lets each row through, even the file address and the target that does not
    // parse.
    EXPECT_TRUE(RedirectAllowed(RedirectPolicy::Any, c.from, c.to));
  }
}

}  // namespace
