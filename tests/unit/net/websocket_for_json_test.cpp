/*
 * Exercises a shared manager that keeps WebSocket connections under integer ids and runs their
 * handlers while the app steps a frame. Handlers report through Note, so comparing one list of
 * strings checks content, order, thread and frame together. Tests either step frames until
 * something happens, or let messages pile up first and then take a single frame to see how it
 * shares them out. Ids come from the manager, so expected texts are built from them and not from
 * fixed numbers.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "fakes/tls_material.h"
#include "fakes/websocket_server.h"
#include "net/websocket_for_json_impl.h"
#include "platform/log/app_log.h"
#include "platform/settings/settings.h"
#include "support/runtime_fixture.h"

namespace {

using merolin::platform::LogCapture;
using merolin::platform::LogLevel;
using merolin::platform::Settings;
using merolin::testing::FakeWebSocketServer;
using merolin::testing::WsReceived;
using merolin::testing::WsStep;
using ravix::WebsocketForJsonImpl;
using namespace std::chrono_literals;

class WebsocketForJsonTest : public merolin::testing::RuntimeTest {
 protected:
  WebsocketForJsonTest() {
    Settings::Install(Settings{.caBundle = merolin::testing::TestCaCertificate().string()});
  }

  WebsocketForJsonImpl& manager() { return WebsocketForJsonImpl::instance(); }

  // One frame of the app; handlers note whether they ran inside one.
  void Step() {
    inFrame_ = true;
    Frame();
    inFrame_ = false;
  }
  // Tests the condition before each frame, so no extra frame runs once it holds; the last check
  // covers a frame that ended at the time limit.
  bool RunUntil(const std::function<bool()>& done) {
    for (auto deadline = std::chrono::steady_clock::now() + 10s;
         std::chrono::steady_clock::now() < deadline; std::this_thread::sleep_for(1ms)) {
      if (done()) return true;
      Step();
    }
    return done();
  }
  // Runs 50 frames over at least 100 ms, to give unwanted events the chance to show up.
  void Settle() {
    for (int i = 0; i < 50; ++i) {
      std::this_thread::sleep_for(2ms);
      Step();
    }
  }
  // Lets `connections` open and their server's first messages arrive
  // without a frame, so the next frame finds all of them waiting.
  static void LetArrive(const FakeWebSocketServer& server, std::size_t connections) {
    // Waits on the server's record, up to about five seconds, because watching the client's side
    // would take a frame.
    for (int i = 0; i < 5000 && server.Handshakes().size() < connections; ++i) {
      std::this_thread::sleep_for(1ms);
    }
    // A failure here returns from this helper alone; the calling test goes on.
    ASSERT_EQ(server.Handshakes().size(), connections);
    // A recorded handshake does not mean that the messages have reached the client, and nothing
    // can tell without a frame, hence a fixed wait.
    std::this_thread::sleep_for(300ms);
  }
  // What a handler saw, with a mark when it ran off the main thread or
  // outside a frame.
  void Note(std::string what) {
    // The added mark makes the note differ from the expected text, so a handler run in the wrong
    // place fails the list comparison.
    if (std::this_thread::get_id() != mainThread_ || !inFrame_) what += " (outside a frame)";
    notes_.push_back(std::move(what));
  }

  std::vector<std::string> notes_;

 private:
  // Set while the fixture is built, on the thread that then runs the test.
  std::thread::id mainThread_ = std::this_thread::get_id();
  bool inFrame_ = false;
};

TEST_F(WebsocketForJsonTest, UnknownIdsOnlyLogWhatFailed) {
  int first = manager().CreateWs("ws://127.0.0.1:1/");
  int second = manager().CreateWs("ws://127.0.0.1:1/");
  EXPECT_GE(first, 0);
  EXPECT_EQ(second, first + 1);
  // After this both ids have existed and are gone, so the table below covers closed ids as well as
  // one that was not handed out here.
  manager().Close(first);
  manager().Close(second);

  const int unknown = second + 1000;
  const std::string id = std::to_string(unknown);
  struct Case {
    std::function<void()> call;
    std::string log;
  };
  int called = 0;
  // Takes any arguments, so one counter can serve as each kind of handler.
  auto count = [&called](auto&&...) { ++called; };
  const std::vector<Case> cases = {
      {[&] { manager().Connect(unknown); }, "Connect websocket 错误" + id},
      {[&] { manager().Close(second); }, "关闭websocket 错误" + std::to_string(second)},
      {[&] { manager().OnMessage(WebsocketForJsonImpl::TextMessage(count), unknown); },
       "OnMessage 错误" + id},
      {[&] { manager().OnMessage(WebsocketForJsonImpl::BytesMessage(count), unknown); },
       "OnMessage byte 错误" + id},
      {[&] {
         manager().Send({1, 2}, first);
       },
       "Send byte 错误" + std::to_string(first)},
      {[&] { manager().OnConnected(count, unknown); }, "OnConnected 错误" + id},
      {[&] { manager().OnError(count, unknown); }, "OnError 错误" + id},
      {[&] { manager().OnClosed(count, unknown); }, "OnClosed 错误" + id},
  };
  for (const auto& [call, log] : cases) {
    SCOPED_TRACE(log);
    // A new capture for each call, so its single entry must come from that call.
    LogCapture capture;
    call();
    ASSERT_EQ(capture.Entries().size(), 1u);
    EXPECT_EQ(capture.Entries()[0].level, LogLevel::Debug);
    EXPECT_EQ(capture.Entries()[0].text, log);
  }
  // The exception among these calls: it throws for an unknown id where the others log.
  EXPECT_THROW(manager().SetRequestHeader("k", "v", unknown), std::out_of_range);
  Settle();
  // Handlers offered to an unknown id must not be kept and run later.
  EXPECT_EQ(called, 0);
}

TEST_F(WebsocketForJsonTest, DeliversEveryEventToItsSubscribersOnTheMainThreadInOrder) {
  FakeWebSocketServer server(FakeWebSocketServer::Tls::Trusted);
  server.RequireHeader("Authorization", "Bearer t");
  // The Receive step holds the server back until the client's "hi" arrives, which is sent from the
  // open handler; the messages therefore follow the open.
  server.Script({WsStep::Receive(), WsStep::Text("{\"r\":1}"),
                 WsStep::Binary(std::string("\x01\x00", 2)), WsStep::Close(1000, "done")});
  auto& ws = manager();
  int id = ws.CreateWs(server.Url("/asr"));
  ws.SetRequestHeader("Authorization", "Bearer t", id);
  // Connecting before subscribing loses nothing, since handlers run in frames and the first frame
  // comes with RunUntil below.
  ws.Connect(id);
  ws.OnConnected(
      [&](int got) {
        Note("open " + std::to_string(got));
        // Sends from inside a handler. The byte list goes out as a binary message, as the server's
        // record shows.
        ws.Send({'h', 'i'}, got);
      },
      id);
  ws.OnConnected([&](int got) { Note("open again " + std::to_string(got)); }, id);
  // A null handler is accepted and adds nothing: the notes hold just the two opens.
  ws.OnConnected(nullptr, id);
  ws.OnMessage(WebsocketForJsonImpl::TextMessage(
                   [&](int got, std::string text) { Note(std::to_string(got) + " text " + text); }),
               id);
  ws.OnMessage(WebsocketForJsonImpl::BytesMessage([&](int got, std::vector<std::uint8_t> bytes) {
                 Note(std::to_string(got) + " bytes " + std::to_string(bytes.size()));
               }),
               id);
  ws.OnError([&](std::string error, int) { Note("error " + error); }, id);
  ws.OnClosed([&](int got) { Note("closed " + std::to_string(got)); }, id);

  const std::string n = std::to_string(id);
  ASSERT_TRUE(RunUntil([&] { return !notes_.empty() && notes_.back().starts_with("closed"); }));
  Settle();
  // Both message handlers get each message, whatever its type: the text {"r":1} also comes as 7
  // bytes, and the two binary bytes also come as text. Handlers of one event run in the order they
  // were added, and no error accompanies the normal close.
  EXPECT_EQ(notes_, (std::vector<std::string>{
                        "open " + n, "open again " + n, n + " text {\"r\":1}", n + " bytes 7",
                        n + " text " + std::string("\x01\x00", 2), n + " bytes 2", "closed " + n}));
  EXPECT_EQ(server.Received(), (std::vector<WsReceived>{{"hi", true}}));
  ws.Close(id);
}

TEST_F(WebsocketForJsonTest, ClosedConnectionDeliversNothingMore) {
  FakeWebSocketServer server;
  server.Script({WsStep::Text("first"), WsStep::Text("second")});
  auto& ws = manager();
  int closing = ws.CreateWs(server.Url());
  int other = ws.CreateWs(server.Url());
  // Pumped after the others, and closed by them before its turn.
  int victim = ws.CreateWs(server.Url());
  for (int id : {closing, other, victim}) {
    ws.Connect(id);
    // The id is captured by value because the handler outlives this turn of the loop; a reference
    // would dangle.
    ws.OnMessage(WebsocketForJsonImpl::TextMessage([&, id](int, std::string text) {
                   Note(std::to_string(id) + " " + text);
                   // Closing its own connection from inside the pump.
                   if (id == closing) {
                     ws.Close(id);
                     ws.Close(victim);
                   }
                 }),
                 id);
    // A second subscriber, to show what becomes of an event under way when the first one closes
    // the connection.
    ws.OnMessage(WebsocketForJsonImpl::TextMessage([&, id](int, std::string text) {
                   Note(std::to_string(id) + " also " + text);
                 }),
                 id);
    ws.OnClosed([&](int got) { Note("closed " + std::to_string(got)); }, id);
  }
  LetArrive(server, 3);
  Step();
  const std::string c = std::to_string(closing), o = std::to_string(other);
  // The other connection's events of the same frame all came.
  EXPECT_EQ(notes_,
            (std::vector<std::string>{c + " first", c + " also first", o + " first",
                                      o + " also first", o + " second", o + " also second"}));
  EXPECT_EQ(ws.websocketPool.count(closing), 0u);
  EXPECT_EQ(ws.websocketPool.count(victim), 0u);

  notes_.clear();
  ws.Close(other);
  LogCapture capture;
  // Sending on a closed id is logged and goes nowhere: the server's record stays empty.
  ws.Send({1}, other);
  EXPECT_TRUE(capture.Contains(LogLevel::Debug, "Send byte 错误" + o));
  Settle();
  // The front note is read when the check fails, that is, when the list is not empty.
  EXPECT_TRUE(notes_.empty()) << notes_.front();
  EXPECT_TRUE(server.Received().empty());
}

TEST_F(WebsocketForJsonTest, ThrowingHandlerEndsTheFrameAndTheRestComeNext) {
  FakeWebSocketServer server;
  server.Script({WsStep::Text("1"), WsStep::Text("2")});
  auto& ws = manager();
  int throwing = ws.CreateWs(server.Url());
  int later = ws.CreateWs(server.Url());
  for (int id : {throwing, later}) {
    ws.Connect(id);
    ws.OnMessage(WebsocketForJsonImpl::TextMessage([&, id](int, std::string text) {
                   // Noted before the throw, so the list shows that the handler did run.
                   Note(std::to_string(id) + " " + text);
                   if (id == throwing && text == "1") throw std::runtime_error("handler failed");
                 }),
                 id);
  }
  LetArrive(server, 2);
  LogCapture capture;
  Step();
  const std::string t = std::to_string(throwing), l = std::to_string(later);
  // The throw stops the frame for both connections: neither the second message of this one nor
  // anything of the later one has come.
  EXPECT_EQ(notes_, std::vector<std::string>{t + " 1"});
  // The exception is logged and does not leave the frame, so the test can step again.
  EXPECT_TRUE(capture.Contains(LogLevel::Exception, "handler failed"));
  Step();
  // The message whose handler threw is not delivered again; the next frame goes on with "2" and
  // then serves the later connection.
  EXPECT_EQ(notes_, (std::vector<std::string>{t + " 1", t + " 2", l + " 1", l + " 2"}));
  ws.Close(throwing);
  ws.Close(later);
}

}  // namespace
