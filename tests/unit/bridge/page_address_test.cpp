/*
 * Pins down which addresses a page may have fetched for it: https anywhere, plain http only to the
 * loopback host or to the origin the content itself came from. SetContentAddress stores that
 * origin and MayFetch compares against it, so a test sets the address before it asks.
 */
#include "bridge/page_address.h"

#include <gtest/gtest.h>

namespace {

using merolin::bridge::PageAddress;

class PageAddressTest : public ::testing::Test {
 protected:
  // The content address is static, so an origin left behind would stay allowed in the next test.
  ~PageAddressTest() override { PageAddress::SetContentAddress(""); }
};

TEST_F(PageAddressTest, FetchesAreHttpsLoopbackHttpOrTheContentOrigin) {
  PageAddress::SetContentAddress("http://192.168.1.20:8080/index.html");
  struct {
    const char* url;
    bool allowed;
  } cases[] = {
      {"https://cdn.example.invalid/a.mp3", true},
      {"http://127.0.0.1:9000/a.wav", true},
      {"http://localhost/a.wav", true},
      {"http://[::1]:9000/a.wav", true},
      {"http://192.168.1.20:8080/audio/a.wav", true},
      {"HTTP://192.168.1.20:8080/a.wav", true},
      // Same host, another port or scheme: another origin.
      {"http://192.168.1.20:8081/a.wav", false},
      {"http://192.168.1.20/a.wav", false},
      {"http://cdn.example.invalid/a.mp3", false},
      {"file:///etc/passwd", false},
      {"file://localhost/etc/passwd", false},
      {"ftp://127.0.0.1/a.wav", false},
      {"/a.wav", false},
      {"", false},
  };
  for (const auto& c : cases) EXPECT_EQ(PageAddress::MayFetch(c.url), c.allowed) << c.url;
}

TEST_F(PageAddressTest, TheContentOriginIsTheLatestAndDefaultPortsMatch) {
  // Refused until the address is set. Afterwards an address without a port matches one with :80,
  // the default for http.
  EXPECT_FALSE(PageAddress::MayFetch("http://content.example.invalid/a.wav"));
  PageAddress::SetContentAddress("http://content.example.invalid");
  EXPECT_TRUE(PageAddress::MayFetch("http://content.example.invalid:80/a.wav"));
  PageAddress::SetContentAddress("http://10.0.0.2:5000/");
  // Setting a new address replaces the old one, so the earlier origin is refused again.
  EXPECT_FALSE(PageAddress::MayFetch("http://content.example.invalid/a.wav"));
  EXPECT_TRUE(PageAddress::MayFetch("http://10.0.0.2:5000/a.wav"));
  // A file: content address opens no file: fetches.
  PageAddress::SetContentAddress("file:///data/web/index.html");
  EXPECT_FALSE(PageAddress::MayFetch("file:///data/web/a.wav"));
}

}  // namespace
