#include "player/live_content.h"

#include <gtest/gtest.h>

#include <string>

namespace {

using merolin::player::RefuseContentUrl;

TEST(ContentUrlTest, TakesHttpsAnywhereAndPlainHttpOnlyOnThisMachine) {
  for (const char* url :
       {"http://127.0.0.1:5173/", "http://127.0.0.1", "http://localhost:8080/app/?x=1",
        "HTTP://LocalHost:3000", "http://[::1]:4200/#/home", "https://example.org/app",
        "https://10.0.0.5:8443"}) {
    EXPECT_EQ(RefuseContentUrl(url), std::nullopt) << url;
  }
  for (const char* url :
       {"http://192.168.1.20:5173/", "http://example.org", "http://127.0.0.1.example.org/",
        "http://localhost.example.org:80", "http://127.0.0.1@example.org/",
        "http://user@localhost:3000", "http://[::2]:80", "http://[::1", "http://localhost:80x",
        "http://localhost:", "http://:8080", "ftp://127.0.0.1/", "file:///srv/dist/index.html",
        "127.0.0.1:5173", "https://", ""}) {
    EXPECT_NE(RefuseContentUrl(url), std::nullopt) << url;
  }
}

}  // namespace
