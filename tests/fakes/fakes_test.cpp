/*
 * Checks the fake HTTP server from the outside, with real transfers against a server on the
 * loopback address, plain and over TLS. A test gives the server a file, a scripted response or a
 * handler for a path, runs requests through a client that keeps one connection cache, and checks
 * the reply and the server's record of the requests. The number of new connections per transfer
 * shows whether a response left its connection usable. Faults such as stalls, resets and delays
 * are judged by the error libcurl ends with and the bytes that got through.
 */
#include <curl/curl.h>
#include <gtest/gtest.h>
#include <stdio.h>
#include <sys/wait.h>

#include <algorithm>
#include <condition_variable>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <memory>
#include <mutex>
#include <optional>
#include <random>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "fakes/http_server.h"
#include "support/scoped_temp_dir.h"

namespace merolin::testing {
namespace {

using namespace std::chrono_literals;
using Framing = FakeResponse::Framing;
using Tls = FakeHttpServer::Tls;

// Client threads start in parallel, so libcurl's global state must exist
// before any of them.
class CurlEnvironment : public ::testing::Environment {
 public:
  void SetUp() override { ASSERT_EQ(curl_global_init(CURL_GLOBAL_ALL), CURLE_OK); }
  void TearDown() override { curl_global_cleanup(); }
};
// Registers the environment while globals are set up, before the tests run; googletest takes
// ownership of the object. The comma expression just turns the call into a value a global can
// hold.
const bool kCurlRegistered = (::testing::AddGlobalTestEnvironment(new CurlEnvironment), true);

// tolower is undefined for negative values other than EOF, so the character goes in as unsigned
// char; header bytes above 127 would be negative in a signed char.
std::string Lower(std::string text) {
  std::transform(text.begin(), text.end(), text.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return text;
}

// What one transfer left behind. A status of 0 means that no response head arrived, and connects
// tells a reused connection (0) from a new one (1).
struct Reply {
  CURLcode code = CURLE_OK;
  long status = 0;
  long connects = -1;  // new connections this transfer opened
  std::string body;
  std::vector<std::pair<std::string, std::string>> headers;  // the final response's

  // Names match in whatever case they are spelled and the first match wins. An absent header gives
  // nullopt, which differs from one with an empty value.
  std::optional<std::string> Header(const std::string& name) const {
    for (const auto& [key, value] : headers)
      if (Lower(key) == Lower(name)) return value;
    return std::nullopt;
  }
};

// One easy handle, so consecutive requests may reuse its connection.
class Client {
 public:
  using Configure = std::function<void(CURL*)>;

  Client() : curl_(curl_easy_init()) {}
  ~Client() { curl_easy_cleanup(curl_); }
  Client(const Client&) = delete;
  Client& operator=(const Client&) = delete;

  Reply Perform(const std::string& url, const Configure& configure = {}) {
    Reply reply;
    // Reset keeps the connection cache, which is what keep-alive tests need.
    curl_easy_reset(curl_);
    curl_easy_setopt(curl_, CURLOPT_URL, url.c_str());
    // Keeps libcurl from using signals for timeouts, which it must not do when several threads run
    // transfers, as some tests here do.
    curl_easy_setopt(curl_, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(curl_, CURLOPT_CAINFO, FakeHttpServer::CaCertificate().c_str());
    curl_easy_setopt(curl_, CURLOPT_WRITEFUNCTION, &Client::OnBody);
    curl_easy_setopt(curl_, CURLOPT_WRITEDATA, &reply);
    curl_easy_setopt(curl_, CURLOPT_HEADERFUNCTION, &Client::OnHeader);
    curl_easy_setopt(curl_, CURLOPT_HEADERDATA, &reply);
    // Runs after the defaults above, so a test can add options or override the ones set there.
    if (configure) configure(curl_);
    reply.code = curl_easy_perform(curl_);
    curl_easy_getinfo(curl_, CURLINFO_RESPONSE_CODE, &reply.status);
    curl_easy_getinfo(curl_, CURLINFO_NUM_CONNECTS, &reply.connects);
    return reply;
  }

  Reply Head(const std::string& url) {
    return Perform(url, [](CURL* curl) { curl_easy_setopt(curl, CURLOPT_NOBODY, 1L); });
  }

 private:
  // libcurl takes a return value other than the size offered as a failed write and ends the
  // transfer, so both callbacks report the full size.
  static size_t OnBody(char* data, size_t size, size_t count, void* user) {
    static_cast<Reply*>(user)->body.append(data, size * count);
    return size * count;
  }

  static size_t OnHeader(char* data, size_t size, size_t count, void* user) {
    auto* reply = static_cast<Reply*>(user);
    std::string line(data, size * count);
    // libcurl passes on one header line per call, interim responses included. A new status line
    // therefore drops what came before, so the headers of a 100 Continue do not mix with those of
    // the final answer.
    if (line.rfind("HTTP/", 0) == 0) reply->headers.clear();
    // The blank line that ends the head has no colon and is skipped. "Retry-After: 7" with its
    // line end is split into "Retry-After" and "7"; a value of nothing but the line end becomes
    // empty, since npos + 1 wraps to 0.
    auto colon = line.find(':');
    if (colon != std::string::npos) {
      auto value = line.substr(colon + 1);
      value.erase(0, value.find_first_not_of(" \t"));
      value.erase(value.find_last_not_of(" \t\r\n") + 1);
      reply->headers.emplace_back(line.substr(0, colon), value);
    }
    return size * count;
  }

  CURL* curl_;
};

// Gives up on a transfer slower than 1000 bytes/s for a second, so a stalled
// response ends the request instead of the test. (At 1 byte/s the few bytes
// a stall lets through would keep libcurl's averaged speed up for seconds.)
void GiveUpWhenIdle(CURL* curl) {
  curl_easy_setopt(curl, CURLOPT_LOW_SPEED_LIMIT, 1000L);
  curl_easy_setopt(curl, CURLOPT_LOW_SPEED_TIME, 1L);
}

// The same size and seed give the same bytes on each call, so a test can rebuild the expected body
// instead of keeping it. One generator step per byte also makes a shorter pattern a prefix of a
// longer one.
std::string PatternBytes(std::size_t size, unsigned seed = 7) {
  std::mt19937 random(seed);
  std::string bytes(size, '\0');
  for (auto& byte : bytes) byte = static_cast<char>(random());
  return bytes;
}

std::string TlsName(const ::testing::TestParamInfo<Tls>& info) {
  return info.param == Tls::Off ? "Plain" : "Tls";
}

// Odd-sized, over a megabyte, so sendfile and TLS writes both need several
// rounds.
constexpr std::size_t kFileSize = (3 << 20) + 123;

class FileServingTest : public ::testing::TestWithParam<Tls> {
 protected:
  FileServingTest() : dir_("fakes"), content_(PatternBytes(kFileSize)), server_(GetParam()) {
    std::ofstream(dir_.path() / "data.bin", std::ios::binary) << content_;
    server_.ServeFile("/data.bin", dir_.path() / "data.bin");
  }

  ScopedTempDir dir_;
  std::string content_;
  // Declared after the directory, so it stops before the file it serves is removed.
  FakeHttpServer server_;
  Client client_;
};

TEST_P(FileServingTest, GetHeadAndGetAgainShareOneConnection) {
  auto url = server_.Url("/data.bin");
  Reply first = client_.Perform(url);
  ASSERT_EQ(first.code, CURLE_OK);
  EXPECT_EQ(first.status, 200);
  EXPECT_EQ(first.Header("Content-Length"), std::to_string(kFileSize));
  // Compared through EXPECT_TRUE so that a mismatch does not print both bodies of three megabytes.
  EXPECT_TRUE(first.body == content_);
  EXPECT_EQ(first.connects, 1);

  Reply head = client_.Head(url);
  ASSERT_EQ(head.code, CURLE_OK);
  EXPECT_EQ(head.status, 200);
  // HEAD has to declare the length GET would send. If body bytes followed anyway, the third
  // request on this connection would read them as its response.
  EXPECT_EQ(head.Header("Content-Length"), std::to_string(kFileSize));
  EXPECT_TRUE(head.body.empty());
  EXPECT_EQ(head.connects, 0);

  Reply again = client_.Perform(url + "?again=1");
  ASSERT_EQ(again.code, CURLE_OK);
  EXPECT_TRUE(again.body == content_);
  EXPECT_EQ(again.connects, 0);

  EXPECT_EQ(server_.Connections(), 1);
  ASSERT_EQ(server_.Hits("/data.bin"), 3);
  auto requests = server_.Requests("/data.bin");
  EXPECT_EQ(requests[1].method, "HEAD");
  EXPECT_EQ(requests[2].target, "/data.bin?again=1");
  for (const auto& request : requests) EXPECT_EQ(request.connection, 1);
}

TEST_P(FileServingTest, AnswersByteRanges) {
  struct Case {
    std::string range;
    long status;
    std::size_t first, length;
    std::string contentRange;
  };
  const std::string size = std::to_string(kFileSize);
  // With 3145851 bytes in the file, "bytes=-5" means 3145846 to 3145850, and an end past the file
  // is cut to its last byte. A start at 3145851 is one past the end and gives 416. Two ranges at
  // once are answered with the whole file and status 200.
  const std::vector<Case> cases = {
      {"bytes=1000-", 206, 1000, kFileSize - 1000,
       "bytes 1000-" + std::to_string(kFileSize - 1) + "/" + size},
      {"bytes=0-3", 206, 0, 4, "bytes 0-3/" + size},
      {"bytes=-5", 206, kFileSize - 5, 5,
       "bytes " + std::to_string(kFileSize - 5) + "-" + std::to_string(kFileSize - 1) + "/" + size},
      {"bytes=10-99999999", 206, 10, kFileSize - 10,
       "bytes 10-" + std::to_string(kFileSize - 1) + "/" + size},
      {"bytes=" + size + "-", 416, 0, 0, "bytes */" + size},
      {"bytes=0-1,5-6", 200, 0, kFileSize, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.range);
    // libcurl keeps a pointer to the list without copying it, so it is freed after the transfer.
    curl_slist* headers = curl_slist_append(nullptr, ("Range: " + c.range).c_str());
    Reply reply = client_.Perform(server_.Url("/data.bin"), [&](CURL* curl) {
      curl_easy_setopt(curl, CURLOPT_HTTPHEADER, headers);
    });
    curl_slist_free_all(headers);
    ASSERT_EQ(reply.code, CURLE_OK);
    EXPECT_EQ(reply.status, c.status);
    EXPECT_TRUE(reply.body == content_.substr(c.first, c.length));
    EXPECT_EQ(reply.Header("Content-Range").value_or(""), c.contentRange);
  }
  // Every answer, 416 included, left the connection usable.
  EXPECT_EQ(server_.Connections(), 1);
}

INSTANTIATE_TEST_SUITE_P(PlainAndTls, FileServingTest, ::testing::Values(Tls::Off, Tls::Trusted),
                         TlsName);

TEST(FakeHttpServerTest, UnknownPathsAndUnservedMethods) {
  ScopedTempDir dir("fakes");
  std::ofstream(dir.path() / "f.txt") << "file";
  FakeHttpServer server;
  server.ServeFile("/f.txt", dir.path() / "f.txt");
  // This file is not created: the route exists, but a request for it still has to end in 404.
  server.ServeFile("/gone.txt", dir.path() / "missing.txt");
  Client client;

  Reply unknown = client.Perform(server.Url("/nowhere?x=1"));
  EXPECT_EQ(unknown.status, 404);
  EXPECT_FALSE(unknown.body.empty());
  EXPECT_EQ(server.Hits("/nowhere"), 1);

  EXPECT_EQ(client.Perform(server.Url("/gone.txt")).status, 404);

  Reply post = client.Perform(server.Url("/f.txt"),
                              [](CURL* curl) { curl_easy_setopt(curl, CURLOPT_POSTFIELDS, "x"); });
  EXPECT_EQ(post.status, 405);
  EXPECT_EQ(post.Header("Allow"), "GET, HEAD");
  EXPECT_EQ(server.Connections(), 1);
}

TEST(FakeHttpServerTest, ConnectionCloseRequestEndsTheConnection) {
  FakeHttpServer server;
  server.Script("/x", {.body = "x"});
  Client client;
  curl_slist* headers = curl_slist_append(nullptr, "Connection: close");
  Reply closing = client.Perform(
      server.Url("/x"), [&](CURL* curl) { curl_easy_setopt(curl, CURLOPT_HTTPHEADER, headers); });
  curl_slist_free_all(headers);
  EXPECT_EQ(closing.Header("Connection"), "close");
  EXPECT_EQ(client.Perform(server.Url("/x")).connects, 1);
  EXPECT_EQ(server.Connections(), 2);
}

TEST(FakeHttpServerTest, ListensOnAGivenPortAndRefusesATakenOne) {
  // On the heap so that the server can be destroyed mid-test, which has to free the port for the
  // second one.
  auto first = std::make_unique<FakeHttpServer>();
  const std::uint16_t port = first->Port();
  EXPECT_THROW(FakeHttpServer(Tls::Off, port), std::runtime_error);
  first.reset();

  FakeHttpServer server(Tls::Off, port);
  server.Script("/x", {.body = "x"});
  EXPECT_EQ(server.Port(), port);
  EXPECT_EQ(server.BaseUrl(), "http://127.0.0.1:" + std::to_string(port));
  EXPECT_EQ(Client().Perform(server.Url("/x")).body, "x");
}

TEST(FakeHttpServerTest, ObserverSeesEveryRequestOnceRecorded) {
  std::mutex mutex;
  std::vector<std::string> seen;
  FakeHttpServer server;
  server.Script("/x", {.body = "x"});
  server.Observe([&](const RecordedRequest& request) {
    std::string path = request.target.substr(0, request.target.find('?'));
    // Asking for the hit count inside the callback shows two things: the request is counted before
    // the observer runs, and the server can be called from there without blocking itself.
    std::string entry =
        request.method + " " + request.target + " " + std::to_string(server.Hits(path));
    std::lock_guard lock(mutex);
    seen.push_back(entry);
  });
  Client client;
  EXPECT_EQ(client.Perform(server.Url("/x")).status, 200);
  EXPECT_EQ(client.Head(server.Url("/nowhere?q=1")).status, 404);
  EXPECT_EQ(client.Perform(server.Url("/x")).status, 200);
  std::lock_guard lock(mutex);
  EXPECT_EQ(seen, (std::vector<std::string>{"GET /x 1", "HEAD /nowhere?q=1 1", "GET /x 2"}));
}

TEST(ScriptTest, StatusHeadersAndBodyGoOutAsScripted) {
  FakeHttpServer server;
  server.Script("/busy", {.status = 503,
                          .headers = {{"Retry-After", "7"}, {"X-Trace", "a b"}},
                          .body = "come back later"});
  Reply reply = Client().Perform(server.Url("/busy"));
  ASSERT_EQ(reply.code, CURLE_OK);
  EXPECT_EQ(reply.status, 503);
  EXPECT_EQ(reply.Header("Retry-After"), "7");
  EXPECT_EQ(reply.Header("X-Trace"), "a b");
  EXPECT_EQ(reply.body, "come back later");
}

TEST(ScriptTest, EachFramingDeliversTheBodyAndKeepsOrEndsTheConnection) {
  struct Case {
    const char* name;
    Framing framing;
    std::size_t dripBytes;
    bool keepsConnection;
  };
  // Nine bytes per drip split the 100000-byte body into 11112 chunks, the last of one byte.
  const Case cases[] = {
      {"content-length", Framing::ContentLength, 0, true},
      {"chunked", Framing::Chunked, 0, true},
      {"chunked, one chunk per drip", Framing::Chunked, 9, true},
      {"close-delimited", Framing::CloseDelimited, 0, false},
  };
  const std::string body = PatternBytes(100'000);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    FakeHttpServer server;
    server.Script("/r", {.body = body, .framing = c.framing, .dripBytes = c.dripBytes});
    Client client;
    Reply get = client.Perform(server.Url("/r"));
    ASSERT_EQ(get.code, CURLE_OK);
    EXPECT_TRUE(get.body == body);
    // The two length headers exclude each other, and a close-delimited response has neither: there
    // the end of the connection is the end of the body.
    EXPECT_EQ(get.Header("Transfer-Encoding").has_value(), c.framing == Framing::Chunked);
    EXPECT_EQ(get.Header("Content-Length").has_value(), c.framing == Framing::ContentLength);

    // A body sent after the HEAD would break the next response on a kept
    // connection.
    Reply head = client.Head(server.Url("/r"));
    ASSERT_EQ(head.code, CURLE_OK);
    EXPECT_TRUE(head.body.empty());
    Reply after = client.Perform(server.Url("/r"));
    ASSERT_EQ(after.code, CURLE_OK);
    EXPECT_TRUE(after.body == body);
    EXPECT_EQ(server.Connections(), c.keepsConnection ? 1 : 3);
  }
}

TEST(ScriptTest, SequenceAnswersInOrderRepeatsTheLastAndRestartsWhenRescripted) {
  FakeHttpServer server;
  server.ScriptSequence("/s", {{.status = 500}, {.status = 503}, {.body = "ok"}});
  Client client;
  std::vector<long> statuses;
  // Four requests meet three responses, so the fourth gets the last one again; the query does not
  // start a sequence of its own.
  for (int i = 0; i < 4; ++i) statuses.push_back(client.Perform(server.Url("/s?i=1")).status);
  EXPECT_EQ(statuses, (std::vector<long>{500, 503, 200, 200}));

  server.ScriptSequence("/s", {{.body = "first"}, {.body = "second"}});
  EXPECT_EQ(client.Perform(server.Url("/s")).body, "first");
  EXPECT_EQ(client.Perform(server.Url("/s")).body, "second");
  // Four hits and two more: scripting a path again restarts its answers but not its count.
  EXPECT_EQ(server.Hits("/s"), 6);
}

TEST(ScriptTest, HandlerAnswersFromTheRequest) {
  FakeHttpServer server;
  server.Handle("/echo", [](const RecordedRequest& request) {
    return FakeResponse{.status = request.Header("Authorization") ? 200 : 401,
                        .body = request.method + " " + request.body};
  });
  Client client;
  Reply anonymous = client.Perform(server.Url("/echo"));
  EXPECT_EQ(anonymous.status, 401);
  curl_slist* headers = curl_slist_append(nullptr, "Authorization: Bearer t");
  Reply signedIn = client.Perform(server.Url("/echo"), [&](CURL* curl) {
    curl_easy_setopt(curl, CURLOPT_HTTPHEADER, headers);
    curl_easy_setopt(curl, CURLOPT_POSTFIELDS, "hello");
  });
  curl_slist_free_all(headers);
  EXPECT_EQ(signedIn.status, 200);
  EXPECT_EQ(signedIn.body, "POST hello");
}

// Faults behave the same over TLS, where a truncation or a reset arrives
// under the record layer.
class FaultTest : public ::testing::TestWithParam<Tls> {
 protected:
  FaultTest() : server_(GetParam()) {}

  // Scripts the same path afresh on each call but keeps the client, so a test can also see what a
  // fault does to the next request. Unless told otherwise it gives up on idle transfers, because
  // some of these responses do not end by themselves.
  Reply Fetch(const FakeResponse& response, const Client::Configure& configure = GiveUpWhenIdle) {
    server_.Script("/fault", response);
    return client_.Perform(server_.Url("/fault"), configure);
  }

  FakeHttpServer server_;
  Client client_;
};

TEST_P(FaultTest, BodyShorterThanDeclaredIsAPartialFile) {
  Reply reply = Fetch({.body = std::string(40, 'b'), .declaredLength = 100});
  // libcurl reports a partial file when the connection ends before the declared length. A server
  // that held the connection open after the 40 bytes would give a timeout instead.
  EXPECT_EQ(reply.code, CURLE_PARTIAL_FILE);
  EXPECT_EQ(reply.Header("Content-Length"), "100");
  EXPECT_EQ(reply.body, std::string(40, 'b'));
}

TEST_P(FaultTest, StallSendsThePrefixThenHoldsTheConnection) {
  for (Framing framing : {Framing::ContentLength, Framing::Chunked}) {
    Reply reply = Fetch({.body = PatternBytes(100), .framing = framing, .stallAfterBytes = 10});
    EXPECT_EQ(reply.code, CURLE_OPERATION_TIMEDOUT);
    EXPECT_EQ(reply.status, 200);
    EXPECT_EQ(reply.body, PatternBytes(100).substr(0, 10));
  }
}

TEST_P(FaultTest, DripArrivesWhole) {
  const std::string body = PatternBytes(64);
  // 64 bytes leave in 13 pieces, twelve of 5 and one of 4, with 2 ms between them, well within the
  // second GiveUpWhenIdle allows.
  Reply reply = Fetch({.body = body, .dripBytes = 5, .dripInterval = 2ms});
  ASSERT_EQ(reply.code, CURLE_OK);
  EXPECT_EQ(reply.body, body);
}

TEST_P(FaultTest, DripSendsOnePiecePerInterval) {
  // An hour between pieces: a client that gives up holds exactly the first.
  Reply reply = Fetch({.body = PatternBytes(64), .dripBytes = 5, .dripInterval = 1h});
  EXPECT_EQ(reply.code, CURLE_OPERATION_TIMEDOUT);
  EXPECT_EQ(reply.body, PatternBytes(64).substr(0, 5));
}

TEST_P(FaultTest, DelayHoldsBackTheWholeResponse) {
  // A limit on the total time is used, and no status or header may have come through by then; a
  // server that sent the head first and delayed the body would fail here.
  Reply early = Fetch({.body = "late", .delayBeforeHeaders = 1h},
                      [](CURL* curl) { curl_easy_setopt(curl, CURLOPT_TIMEOUT_MS, 300L); });
  EXPECT_EQ(early.code, CURLE_OPERATION_TIMEDOUT);
  EXPECT_EQ(early.status, 0);
  EXPECT_TRUE(early.headers.empty());

  Reply patient = Fetch({.body = "late", .delayBeforeHeaders = 20ms});
  ASSERT_EQ(patient.code, CURLE_OK);
  EXPECT_EQ(patient.body, "late");
}

TEST_P(FaultTest, ResetIsAnErrorAndTheServerServesOn) {
  Reply reset = Fetch({.body = "never", .resetConnection = true});
  // The reset comes before a byte of the head, so libcurl fails while receiving and the status
  // stays 0; the request was still recorded.
  EXPECT_EQ(reset.code, CURLE_RECV_ERROR);
  EXPECT_EQ(reset.status, 0);
  EXPECT_EQ(server_.Hits("/fault"), 1);

  Reply next = Fetch({.body = "fine"});
  ASSERT_EQ(next.code, CURLE_OK);
  EXPECT_EQ(next.body, "fine");
  EXPECT_EQ(next.connects, 1);
}

TEST_P(FaultTest, ResetAfterBytesCutsTheBodyThereAndTheServerServesOn) {
  const std::string body = PatternBytes(100000);
  for (Framing framing : {Framing::ContentLength, Framing::Chunked}) {
    for (std::size_t cut : {std::size_t{0}, std::size_t{1}, std::size_t{65000}}) {
      SCOPED_TRACE(std::to_string(cut) + (framing == Framing::Chunked ? " chunked" : ""));
      Reply reply = Fetch({.body = body, .framing = framing, .resetAfterBytes = cut});
      EXPECT_NE(reply.code, CURLE_OK);
      // A reset can discard data the client's system had received but not yet handed over, so
      // fewer bytes than the cut are fine as long as they are a true prefix.
      EXPECT_LE(reply.body.size(), cut);
      EXPECT_EQ(reply.body, body.substr(0, reply.body.size()));
    }
  }
  Reply next = Fetch({.body = "fine"});
  ASSERT_EQ(next.code, CURLE_OK);
  EXPECT_EQ(next.body, "fine");
}

INSTANTIATE_TEST_SUITE_P(PlainAndTls, FaultTest, ::testing::Values(Tls::Off, Tls::Trusted),
                         TlsName);

// Hands out a body in uneven pieces through libcurl's read callback, which
// without a declared size makes it upload chunked.
struct PieceReader {
  std::string data;
  std::size_t offset = 0;

  static size_t Read(char* buffer, size_t size, size_t count, void* user) {
    auto* reader = static_cast<PieceReader*>(user);
    // Takes the smallest of the buffer's room, what is left, and a length that changes with the
    // offset: 1000 bytes first, then 1223 from offset 1000. At the end this gives 0, which tells
    // libcurl that the upload is over.
    std::size_t take = std::min({size * count, reader->data.size() - reader->offset,
                                 std::size_t{1000} + reader->offset % 777});
    std::copy_n(reader->data.data() + reader->offset, take, buffer);
    reader->offset += take;
    return take;
  }
};

TEST(RecordingTest, RecordsUploadsWithEveryBodyFraming) {
  FakeHttpServer server;
  server.Script("/upload", {.status = 201});
  struct Case {
    const char* name;
    std::string body;
    bool chunked;
  };
  // The large and the chunked upload make the client ask for 100-continue
  // first; it is told to wait for that answer as long as the test may run.
  const Case cases[] = {
      {"small", "name=value&x=1", false},
      {"large", PatternBytes(3 << 20, 1), false},
      {"chunked", PatternBytes(200'000, 2), true},
      {"empty", "", false},
  };
  Client client;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    PieceReader reader{c.body};
    curl_slist* headers = curl_slist_append(nullptr, ("X-Case: " + std::string(c.name)).c_str());
    Reply reply = client.Perform(server.Url("/upload?case=") + c.name, [&](CURL* curl) {
      curl_easy_setopt(curl, CURLOPT_HTTPHEADER, headers);
      // An hour instead of libcurl's usual second: a server that left the 100 Continue out would
      // keep the client waiting instead of having it send the body anyway.
      curl_easy_setopt(curl, CURLOPT_EXPECT_100_TIMEOUT_MS, 3'600'000L);
      if (c.chunked) {
        curl_easy_setopt(curl, CURLOPT_UPLOAD, 1L);
        curl_easy_setopt(curl, CURLOPT_READFUNCTION, &PieceReader::Read);
        curl_easy_setopt(curl, CURLOPT_READDATA, &reader);
      } else {
        curl_easy_setopt(curl, CURLOPT_POSTFIELDS, c.body.data());
        // The size is given because the pattern can contain zero bytes, where libcurl would
        // otherwise end the body. The bytes are not copied, so they have to stay in the table
        // until the transfer is done.
        curl_easy_setopt(curl, CURLOPT_POSTFIELDSIZE_LARGE, curl_off_t(c.body.size()));
      }
    });
    curl_slist_free_all(headers);
    EXPECT_EQ(reply.code, CURLE_OK);
    EXPECT_EQ(reply.status, 201);
  }

  auto requests = server.Requests("/upload");
  ASSERT_EQ(requests.size(), std::size(cases));
  EXPECT_EQ(server.Hits("/upload"), static_cast<int>(std::size(cases)));
  for (std::size_t i = 0; i < requests.size(); ++i) {
    SCOPED_TRACE(cases[i].name);
    const auto& request = requests[i];
    EXPECT_EQ(request.method, cases[i].chunked ? "PUT" : "POST");
    EXPECT_EQ(request.target, std::string("/upload?case=") + cases[i].name);
    EXPECT_EQ(request.Header("x-case"), cases[i].name);
    EXPECT_EQ(request.Header("Transfer-Encoding").has_value(), cases[i].chunked);
    EXPECT_TRUE(request.body == cases[i].body) << request.body.size() << " bytes";
    EXPECT_EQ(request.connection, 1);
  }
}

TEST(ConcurrencyTest, SixtyFourClientsAreServedAtOnce) {
  constexpr int kClients = 64;
  std::mutex mutex;
  std::condition_variable allArrived;
  int arrived = 0;
  // Declared after what its handler uses, so it stops before they go.
  FakeHttpServer server;
  // No answer leaves before every client is inside the server; a server that
  // served one at a time would answer all but one with 503 after the wait.
  server.Handle("/gather", [&](const RecordedRequest&) {
    std::unique_lock lock(mutex);
    ++arrived;
    allArrived.notify_all();
    // The wait lets go of the mutex, so other handlers can get in and count themselves. The last
    // one to arrive makes the condition true for all; if some are missing after 30 seconds the
    // answer is 503.
    bool together = allArrived.wait_for(lock, 30s, [&] { return arrived >= kClients; });
    return FakeResponse{.status = together ? 200 : 503, .body = "together"};
  });

  std::vector<long> statuses(kClients);
  std::vector<std::thread> clients;
  for (int i = 0; i < kClients; ++i) {
    // The index is captured by value, since the loop goes on changing it. Each thread has its own
    // client because a curl handle must not be used by two threads at once, and writes its own
    // element, so no lock is needed.
    clients.emplace_back([&, i] { statuses[i] = Client().Perform(server.Url("/gather")).status; });
  }
  for (auto& client : clients) client.join();
  EXPECT_EQ(std::count(statuses.begin(), statuses.end(), 200), kClients);
  EXPECT_EQ(server.Connections(), kClients);
}

TEST(TlsTest, TrustedCertificateVerifiesForItsAddressAndName) {
  FakeHttpServer server(Tls::Trusted);
  server.Script("/t", {.body = "secure"});
  ASSERT_EQ(server.BaseUrl().rfind("https://127.0.0.1:", 0), 0u);
  Client client;
  Reply byAddress = client.Perform(server.Url("/t"));
  ASSERT_EQ(byAddress.code, CURLE_OK);
  EXPECT_EQ(byAddress.body, "secure");

  std::string port = std::to_string(server.Port());
  curl_slist* resolve = curl_slist_append(nullptr, ("localhost:" + port + ":127.0.0.1").c_str());
  Reply byName = client.Perform("https://localhost:" + port + "/t", [&](CURL* curl) {
    curl_easy_setopt(curl, CURLOPT_RESOLVE, resolve);
  });
  curl_slist_free_all(resolve);
  ASSERT_EQ(byName.code, CURLE_OK);
  EXPECT_EQ(byName.body, "secure");
}

TEST(TlsTest, UntrustedCertificateIsRefusedButOtherwiseWorks) {
  FakeHttpServer server(Tls::Untrusted);
  server.Script("/t", {.body = "secure"});
  Reply verified = Client().Perform(server.Url("/t"));
  EXPECT_EQ(verified.code, CURLE_PEER_FAILED_VERIFICATION);
  // The client breaks off in the handshake, before it sends a request, so nothing is recorded.
  EXPECT_EQ(server.Hits("/t"), 0);

  Reply unverified = Client().Perform(
      server.Url("/t"), [](CURL* curl) { curl_easy_setopt(curl, CURLOPT_SSL_VERIFYPEER, 0L); });
  ASSERT_EQ(unverified.code, CURLE_OK);
  EXPECT_EQ(unverified.body, "secure");
}

// The server goes away while a client waits on a response that would never
// finish: the destructor must end the connection rather than wait for it,
// and the waiting client then sees the transfer fail.
TEST(ShutdownTest, DestructorEndsConnectionsThatWouldNeverFinish) {
  struct Case {
    const char* name;
    FakeResponse response;
  };
  const Case cases[] = {
      {"stalled", {.body = "0123456789", .stallAfterBytes = 3}},
      {"dripping", {.body = "0123456789", .dripBytes = 2, .dripInterval = 1h}},
      {"delayed", {.body = "0123456789", .delayBeforeHeaders = 1h}},
  };
  for (const auto& c : cases) {
    for (Tls tls : {Tls::Off, Tls::Trusted}) {
      SCOPED_TRACE(std::string(c.name) + (tls == Tls::Off ? " plain" : " tls"));
      auto server = std::make_unique<FakeHttpServer>(tls);
      server->Script("/forever", c.response);
      Reply reply;
      // The address is taken on the test's thread while the server exists, because the server
      // pointer is reset below while the client thread still runs. The reply is shared by
      // reference and read after the join.
      std::thread client([&, url = server->Url("/forever")] { reply = Client().Perform(url); });
      // Waits until the request is recorded, so the destructor meets a response in progress and
      // not a client still connecting.
      ASSERT_TRUE(server->WaitForHits("/forever", 1, 30s));
      server.reset();
      client.join();
      EXPECT_NE(reply.code, CURLE_OK);
      EXPECT_LT(reply.body.size(), 10u);
    }
  }
}

// Reports how fast a large file leaves over plain HTTP; only the size is
// checked, the figure goes to the test log.
TEST(ThroughputTest, LargeFileOverPlainHttp) {
  constexpr std::size_t kSize = 200u << 20;
  ScopedTempDir dir("fakes-large");
  {
    std::ofstream out(dir.path() / "large.bin", std::ios::binary);
    // One block of 1 MiB is written 200 times; the end of the scope closes the stream, so the data
    // is flushed before it is served.
    const std::string block = PatternBytes(1 << 20);
    for (std::size_t written = 0; written < kSize; written += block.size()) out << block;
  }
  FakeHttpServer server;
  server.ServeFile("/large.bin", dir.path() / "large.bin");
  const std::string url = server.Url("/large.bin");

  double bytes = 0, bytesPerSecond = 0;
  std::string tool;
  if (std::system("command -v curl >/dev/null 2>&1") == 0) {
    tool = "curl command";
    std::string command = "curl -s -o /dev/null -w '%{size_download} %{speed_download}' " + url;
    FILE* pipe = popen(command.c_str(), "r");
    ASSERT_NE(pipe, nullptr);
    char line[128] = {};
    std::string output = fgets(line, sizeof line, pipe) ? line : "";
    // pclose waits for the command and returns a wait status, from which the exit code has to be
    // taken; anything but 0 is a failed download.
    ASSERT_EQ(WEXITSTATUS(pclose(pipe)), 0) << output;
    std::istringstream(output) >> bytes >> bytesPerSecond;
  } else {
    tool = "libcurl";
    CURL* curl = curl_easy_init();
    curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
    // The body is counted and dropped. The plus turns the lambda into a function pointer, which a
    // variadic function such as curl_easy_setopt needs, as it cannot convert the argument itself.
    curl_easy_setopt(
        curl, CURLOPT_WRITEFUNCTION,
        +[](char*, size_t size, size_t count, void*) { return size * count; });
    ASSERT_EQ(curl_easy_perform(curl), CURLE_OK);
    curl_off_t size = 0, speed = 0;
    curl_easy_getinfo(curl, CURLINFO_SIZE_DOWNLOAD_T, &size);
    curl_easy_getinfo(curl, CURLINFO_SPEED_DOWNLOAD_T, &speed);
    curl_easy_cleanup(curl);
    bytes = static_cast<double>(size);
    bytesPerSecond = static_cast<double>(speed);
  }
  EXPECT_EQ(bytes, static_cast<double>(kSize));
  std::ostringstream figure;
  figure.precision(3);
  // Decimal gigabytes with three significant digits, while the file size in the log line below is
  // fixed text that has to follow kSize.
  figure << bytesPerSecond / 1e9 << " GB/s (" << tool << ")";
  RecordProperty("throughput", figure.str());
  std::cout << "[ throughput ] 200 MiB file: " << figure.str() << "\n";
}

}  // namespace
}  // namespace merolin::testing
