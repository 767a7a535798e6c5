/*
 * Checks how loads follow redirects, through the engine client and the stream client alike. A path
 * on one server answers with a 302, the load runs to its end, and the hit counts of the target
 * tell whether it was ever contacted. A second test holds the target's answer back, so that length
 * and progress can be read while only the redirect has arrived.
 */
#include <gtest/gtest.h>

#include <filesystem>

#include "net_fixture.h"

namespace {

using namespace ravix;
using merolin::platform::RedirectPolicy;
using merolin::testing::FakeHttpServer;
using merolin::testing::FakeResponse;
using merolin::testing::NetTest;
using merolin::testing::RecordedRequest;

// The redirect has a body of its own, 15 bytes long, so that taking its length for that of the
// download would show.
FakeResponse RedirectTo(std::string location) {
  FakeResponse response;
  response.status = 302;
  response.headers = {{"Location", std::move(location)}};
  response.body = "moved elsewhere";
  return response;
}

class RedirectTest : public NetTest {};

// Both backends follow one policy.
TEST_F(RedirectTest, HttpsOnlyPolicyFollowsOnlyTrustedRedirects) {
  // Runs beside the plain server of the fixture. Both serve /t, so a redirect can lead from one to
  // the other.
  FakeHttpServer secure(FakeHttpServer::Tls::Trusted);
  for (auto* server : {&secure, &server_}) server->Script("/t", {.body = "target"});
  const std::string plainTarget = server_.Url("/t");
  struct Case {
    const char* name;
    FakeHttpServer* from;
    std::string location;
    RedirectPolicy policy;
    FakeHttpServer* target;  // null: refused
  };
  const Case cases[] = {
      {"https to http", &secure, plainTarget, RedirectPolicy::HttpsOnly, nullptr},
      {"https to http, any", &secure, plainTarget, RedirectPolicy::Any, &server_},
      {"https to https", &secure, "/t", RedirectPolicy::HttpsOnly, &secure},
      {"loopback http to loopback http", &server_,
       "http://localhost:" + std::to_string(server_.Port()) + "/t", RedirectPolicy::HttpsOnly,
       &server_},
      {"loopback http to another host", &server_, "http://cdn.example/p.zip",
       RedirectPolicy::HttpsOnly, nullptr},
  };
  // Gives each run its own redirect path: five cases with two clients use /r0 to /r9, so the hits
  // on a path belong to one load.
  int index = 0;
  for (auto client : {HttpClientType::Engine, HttpClientType::Stream}) {
    const bool stream = client == HttpClientType::Stream;
    for (const auto& c : cases) {
      SCOPED_TRACE(std::string(c.name) + (stream ? " (stream)" : " (engine)"));
      std::string path = "/r" + std::to_string(index++);
      c.from->Script(path, RedirectTo(c.location));
      // Hits on /t add up over the cases, so each case is judged by the difference to these
      // counts.
      const int secureHits = secure.Hits("/t");
      const int plainHits = server_.Hits("/t");
      // The stream client serves nothing but files and needs somewhere to put one; the engine runs
      // the same case as a bytes load.
      auto param = stream ? DownloadTo("t.bin") : std::make_shared<WebRequestExParam>();
      param->clientType = client;
      param->retryTime = 0;
      param->redirectPolicy = c.policy;
      auto option = manager().Load(c.from->Url(path),
                                   stream ? WebRequestType::file : WebRequestType::bytes, param);
      ASSERT_TRUE(RunUntil([&] { return option->IsCompleted(); }));
      if (c.target) {
        EXPECT_EQ(option->GetError(), std::nullopt);
        EXPECT_EQ(option->Request()->ResponseCode, 200);
        EXPECT_EQ(c.target->Hits("/t"), (c.target == &secure ? secureHits : plainHits) + 1);
        continue;
      }
      // Refused before anything was asked of the target: final at once, with
      // the redirect's code.
      std::string target = c.location.starts_with("http") ? c.location : c.from->Url(c.location);
      // The engine's errors carry one more prefix inside the scheduler's own, the stream client's
      // do not.
      EXPECT_EQ(option->Request()->Error, std::string("web request error: ") +
                                              (stream ? "" : "nexo web error: ") +
                                              "refused redirect to " + target);
      EXPECT_EQ(option->Request()->ResponseCode, 302);
      EXPECT_EQ(c.from->Hits(path), 1);
      EXPECT_EQ(secure.Hits("/t"), secureHits);
      EXPECT_EQ(server_.Hits("/t"), plainHits);
    }
  }
}

// A content delivery network answers with a 302 first: the size check must be
// made against the package, not against the redirect.
TEST_F(RedirectTest, FileDownloadBehindARedirectIsCheckedAgainstItsTarget) {
  auto gate = std::make_shared<merolin::testing::Gate>();
  merolin::testing::Gate::OpenOnExit guard{gate};
  const std::string package(4000, 'p');
  server_.Script("/package.zip", RedirectTo("/cdn/package.zip"));
  // Once let through, the 4000 bytes come in pieces of 1000, 20 ms apart, so the length is known
  // before the body is complete.
  server_.Handle("/cdn/package.zip", [gate, package](const RecordedRequest&) {
    gate->Wait();
    return FakeResponse{
        .body = package, .dripBytes = 1000, .dripInterval = std::chrono::milliseconds(20)};
  });
  auto option =
      manager().Load(server_.Url("/package.zip"), WebRequestType::file, DownloadTo("package.zip"));
  // This hit proves that the redirect was followed; the handler is now waiting at the gate and has
  // sent nothing.
  ASSERT_TRUE(server_.WaitForHits("/cdn/package.zip", 1, std::chrono::seconds(5)));
  // Frames while only the redirect has answered.
  Settle();
  // The length of the 302 must not appear here, or the size check would later compare the package
  // with it.
  EXPECT_EQ(option->Request()->ContentLength, 0);
  EXPECT_EQ(option->GetProgress(), 0.0f);
  gate->Release(1);
  ASSERT_TRUE(RunUntil([&] { return option->IsCompleted(); }));
  EXPECT_EQ(option->GetError(), std::nullopt);
  EXPECT_EQ(option->Request()->ContentLength, 4000);
  EXPECT_EQ(server_.Hits("/cdn/package.zip"), 1);
  EXPECT_EQ(std::filesystem::file_size(dir_.path() / "package.zip"), package.size());
}

}  // namespace
