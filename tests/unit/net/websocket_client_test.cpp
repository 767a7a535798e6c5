/*
 * Runs the client against a scripted fake server, over plain and TLS connections, and checks the
 * events it hands out. The client's I/O goes on in another thread while the test thread polls for
 * events through Pumped, which gathers them in one growing list. Tests therefore wait for a
 * condition on that list and then compare it. The rule behind several of them is that a connection
 * ends in one Close or Error with nothing after it, which needs a further spell of pumping to
 * show.
 */
#include "platform/net/websocket_client.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "fakes/tls_material.h"
#include "fakes/websocket_server.h"
#include "platform/settings/settings.h"

// OpenSSL (not built for ThreadSanitizer) frees its shared algorithm objects
// at exit by an atomic count TSan cannot see; the last connection the I/O
// thread freed then reads as a race with that clean-up.
extern "C" const char* __tsan_default_suppressions() { return "race:CRYPTO_THREAD_lock_free\n"; }

namespace {

using merolin::platform::Settings;
using merolin::platform::WebSocketClient;
using merolin::platform::WebSocketEvent;
using merolin::platform::WebSocketOptions;
using merolin::testing::FakeWebSocketServer;
using merolin::testing::WsReceived;
using merolin::testing::WsStep;
using Kind = WebSocketEvent::Kind;
using namespace std::chrono_literals;

// Close and Error are the two ways a connection finishes; UntilEnded waits for one and the close
// test counts them.
bool Ends(const WebSocketEvent& event) {
  return event.kind == Kind::Close || event.kind == Kind::Error;
}

// Takes a client's events as the owner's pump would, frame after frame.
class Pumped {
 public:
  explicit Pumped(std::string url, WebSocketOptions options = {})
      : client(std::make_unique<WebSocketClient>(std::move(url), options)) {}

  // Pumps until `done` holds (false after seconds of real time).
  bool Until(const std::function<bool(const std::vector<WebSocketEvent>&)>& done) {
    // The sleep is the loop's step, so events already waiting are seen without delay. The steady
    // clock keeps the limit at ten seconds even if the system time is changed.
    for (auto deadline = std::chrono::steady_clock::now() + 10s;
         std::chrono::steady_clock::now() < deadline; std::this_thread::sleep_for(1ms)) {
      Take();
      // The condition sees all events gathered since the start, not just the latest batch, so
      // UntilCount(4) means four in total.
      if (done(events)) return true;
    }
    return false;
  }
  bool UntilEnded() {
    // Looks at the last event alone: if something followed the end in the same batch, this would
    // run on to the time limit and return false.
    return Until([](const auto& got) { return !got.empty() && Ends(got.back()); });
  }
  bool UntilCount(std::size_t count) {
    return Until([count](const auto& got) { return got.size() >= count; });
  }
  // Pumps a little longer: whatever comes now came after the end.
  void Linger() {
    // At least 100 ms in all, as 50 rounds sleep 2 ms each.
    for (int i = 0; i < 50; ++i) {
      std::this_thread::sleep_for(2ms);
      Take();
    }
  }
  std::vector<Kind> Kinds() const {
    std::vector<Kind> kinds;
    for (const auto& event : events) kinds.push_back(event.kind);
    return kinds;
  }

  std::unique_ptr<WebSocketClient> client;
  // In order of arrival and not cleared between waits, so tests can address events by index.
  std::vector<WebSocketEvent> events;

 private:
  void Take() {
    for (auto& event : client->TakeEvents()) events.push_back(std::move(event));
  }
};

class WebSocketClientTest : public ::testing::Test {
 protected:
  // Runs before each test body, so the test CA is in the settings before a client is made.
  WebSocketClientTest() {
    Settings::Install(Settings{.caBundle = merolin::testing::TestCaCertificate().string()});
  }
};

TEST_F(WebSocketClientTest, TextAndBinaryRoundTripInOrderOverWsAndWss) {
  for (auto tls : {FakeWebSocketServer::Tls::Off, FakeWebSocketServer::Tls::Trusted}) {
    SCOPED_TRACE(tls == FakeWebSocketServer::Tls::Off ? "ws" : "wss");
    FakeWebSocketServer server(tls);
    Pumped ws(server.Url("/echo"));
    ws.client->Connect();
    // Sent before the connection opens: queued, then sent in order.
    ws.client->Send("h\xC3\xA9llo", false);
    // The length is given because the first byte is zero; without it the string would be empty.
    ws.client->Send(std::string("\x00\x01\xFF", 3), true);
    ws.client->Send("{}", false);
    // One Open and three echoes.
    ASSERT_TRUE(ws.UntilCount(4));
    ASSERT_EQ(ws.Kinds(), (std::vector{Kind::Open, Kind::Message, Kind::Message, Kind::Message}));
    EXPECT_EQ(ws.events[1].data, "h\xC3\xA9llo");
    EXPECT_FALSE(ws.events[1].binary);
    EXPECT_EQ(ws.events[2].data, std::string("\x00\x01\xFF", 3));
    EXPECT_TRUE(ws.events[2].binary);
    EXPECT_EQ(ws.events[3].data, "{}");
    // The echoes alone could hide a mistake made the same way in both directions, so the server's
    // own record of order and text or binary type is checked too.
    EXPECT_EQ(server.Received(),
              (std::vector<WsReceived>{
                  {"h\xC3\xA9llo", false}, {std::string("\x00\x01\xFF", 3), true}, {"{}", false}}));
  }
}

TEST_F(WebSocketClientTest, UntrustedCertificateIsRefusedWithOneError) {
  FakeWebSocketServer server(FakeWebSocketServer::Tls::Untrusted);
  Pumped ws(server.Url());
  ws.client->Connect();
  ASSERT_TRUE(ws.UntilEnded());
  ws.Linger();
  ASSERT_EQ(ws.Kinds(), std::vector{Kind::Error});
  EXPECT_NE(ws.events[0].data.find("TLS handshake"), std::string::npos) << ws.events[0].data;
  // The connection fails during TLS, before the server has seen any WebSocket request.
  EXPECT_TRUE(server.Handshakes().empty());
}

TEST_F(WebSocketClientTest, HandshakeCarriesHeadersTargetAndServerName) {
  FakeWebSocketServer server(FakeWebSocketServer::Tls::Trusted);
  server.RequireHeader("X-Auth", "token 1");
  struct Case {
    bool withHeader;
    Kind outcome;
  };
  // Each case makes a new client, so the header set in the first cannot carry over to the second,
  // which the server then refuses.
  for (auto [withHeader, outcome] : {Case{true, Kind::Open}, Case{false, Kind::Error}}) {
    SCOPED_TRACE(withHeader);
    // The target must reach the server with "%2F" still encoded. The URL uses a host name because
    // TLS does not send an IP address as the server name.
    Pumped ws(server.Url("/v1/tts?sig=a%2Fb&t=1", "localhost"));
    if (withHeader) {
      ws.client->SetRequestHeader("X-Auth", "old");
      ws.client->SetRequestHeader("x-auth", "token 1");  // replaces, whatever the case
    }
    ws.client->Connect();
    ASSERT_TRUE(ws.UntilCount(1));
    EXPECT_EQ(ws.events[0].kind, outcome) << ws.events[0].data;
  }
  auto handshakes = server.Handshakes();
  // The refused request is recorded as well, which lets the last check show that it carried no
  // header.
  ASSERT_EQ(handshakes.size(), 2u);
  EXPECT_EQ(handshakes[0].request.target, "/v1/tts?sig=a%2Fb&t=1");
  EXPECT_EQ(handshakes[0].request.Header("X-Auth"), "token 1");
  EXPECT_EQ(handshakes[0].serverName, "localhost");
  EXPECT_EQ(handshakes[1].request.Header("X-Auth"), std::nullopt);
}

TEST_F(WebSocketClientTest, ServerCloseAndCutConnectionEachEndInOneEvent) {
  struct Case {
    const char* name;
    std::vector<WsStep> script;
    std::vector<Kind> events;
  };
  for (const auto& [name, script, events] : std::vector<Case>{
           {"close",
            {WsStep::Text("last"), WsStep::Close(4001, "bye")},
            {Kind::Open, Kind::Message, Kind::Close}},
           // A reset may discard what the client had not read yet, so the
           // cut comes first.
           {"cut", {WsStep::Cut()}, {Kind::Open, Kind::Error}},
       }) {
    SCOPED_TRACE(name);
    FakeWebSocketServer server;
    server.Script(script);
    Pumped ws(server.Url());
    ws.client->Connect();
    ASSERT_TRUE(ws.UntilEnded());
    // Both calls come after the end and must add no event; the exact comparison after Linger would
    // show one.
    ws.client->Send("too late", false);
    ws.client->Close();
    ws.Linger();
    ASSERT_EQ(ws.Kinds(), events);
    if (events.back() == Kind::Close) {
      EXPECT_EQ(ws.events[1].data, "last");
      // The server's code and reason come through as sent, the reason in the event's data.
      EXPECT_EQ(ws.events[2].code, 4001);
      EXPECT_EQ(ws.events[2].data, "bye");
    }
  }
}

TEST_F(WebSocketClientTest, CloseEndsInExactlyOneEventWheneverItComes) {
  FakeWebSocketServer server;
  FakeWebSocketServer stalled;
  // A separate server, because the other cases need one that does answer a close.
  stalled.Script({WsStep::Stall()});
  struct Case {
    const char* name;
    FakeWebSocketServer* server;
    // Runs Connect and Close on the client at the moment the case is about.
    std::function<void(Pumped&)> closeAt;
    Kind end;
  };
  // Waits for Open first, so Close meets an established connection. A failed ASSERT leaves just
  // this lambda, and the loop below carries on with the case.
  auto closeOpen = [](Pumped& ws) {
    ws.client->Connect();
    ASSERT_TRUE(ws.UntilCount(1));
    ws.client->Send("dropped or echoed, never delivered", false);
    ws.client->Close();
  };
  for (const auto& [name, target, closeAt, end] : std::vector<Case>{
           {"before connect", &server,
            [](Pumped& ws) {
              // Connect after Close must not revive the client; the case still has to end in a
              // Close event.
              ws.client->Close();
              ws.client->Connect();
            },
            Kind::Close},
           {"while connecting", &server,
            [](Pumped& ws) {
              ws.client->Connect();
              ws.client->Close();
            },
            Kind::Close},
           {"when open", &server, closeOpen, Kind::Close},
           // The server never answers the closing handshake.
           {"on a stalled server", &stalled, closeOpen, Kind::Error},
       }) {
    SCOPED_TRACE(name);
    // Kept short so that the stalled case ends well within the ten seconds UntilEnded allows.
    Pumped ws(target->Url(), WebSocketOptions{.handshakeTimeout = 300ms});
    closeAt(ws);
    ws.client->Close();  // a second Close changes nothing
    ASSERT_TRUE(ws.UntilEnded());
    ws.Linger();
    ASSERT_FALSE(ws.events.empty());
    EXPECT_EQ(ws.events.back().kind, end) << ws.events.back().data;
    // The whole list is not compared because the cases differ in what comes before the end:
    // closeOpen has seen an Open, the others may not have. What holds for all is a single end and
    // no message, even when the server echoed one.
    int ends = 0;
    for (const auto& event : ws.events) {
      ends += Ends(event);
      EXPECT_NE(event.kind, Kind::Message);
    }
    EXPECT_EQ(ends, 1);
  }
}

// Linux lists each thread of the process as one entry in this directory; a default-made iterator
// marks the end of the listing.
std::size_t ThreadsOfProcess() {
  return static_cast<std::size_t>(
      std::distance(std::filesystem::directory_iterator("/proc/self/task"),
                    std::filesystem::directory_iterator()));
}

TEST_F(WebSocketClientTest, ManyConnectionsShareTheOneIoThread) {
  FakeWebSocketServer server;
  Pumped first(server.Url());
  first.client->Connect();
  ASSERT_TRUE(first.UntilCount(1));
  // Taken once a connection is open, so the I/O thread is already in the count. It covers all
  // threads of the process, not just the client's.
  const std::size_t threads = ThreadsOfProcess();

  // Keeps all 40 clients alive until the second count; destroying each after its turn would not
  // show that they share a thread.
  std::vector<std::unique_ptr<Pumped>> many;
  for (int i = 0; i < 40; ++i) {
    many.push_back(std::make_unique<Pumped>(server.Url()));
    many.back()->client->Connect();
    many.back()->client->Send("n" + std::to_string(i), i % 2 == 0);
  }
  for (int i = 0; i < 40; ++i) {
    // Two events are the Open and the echo. Client 7, for instance, must get "n7" back as text,
    // client 8 "n8" as binary, so a mix-up between connections would show.
    ASSERT_TRUE(many[i]->UntilCount(2)) << i;
    EXPECT_EQ(many[i]->events[1].data, "n" + std::to_string(i));
    EXPECT_EQ(many[i]->events[1].binary, i % 2 == 0);
  }
  EXPECT_EQ(ThreadsOfProcess(), threads);
}

}  // namespace
