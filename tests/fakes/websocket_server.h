#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "fakes/http_server.h"

namespace merolin::testing {

struct WsReceived {
  std::string data;
  bool binary;
  friend bool operator==(const WsReceived&, const WsReceived&) = default;
};

// One thing a scripted connection does after the opening handshake. Steps
// run in order; after the last one the connection reads (and records) until
// the client leaves.
struct WsStep {
  enum class Kind { Text, Binary, Receive, Echo, Close, Stall, Cut, Pause, Call, Respond };
  using Responder = std::function<std::vector<WsStep>(const WsReceived&)>;
  Kind kind;
  std::string data{};
  int code = 0;
  std::chrono::milliseconds pause{};
  std::function<void()> call{};
  Responder respond{};

  static WsStep Text(std::string text) { return {Kind::Text, std::move(text)}; }
  static WsStep Binary(std::string bytes) { return {Kind::Binary, std::move(bytes)}; }
  // Waits for one message from the client.
  static WsStep Receive() { return {Kind::Receive}; }
  // Sends every message back as it came, until the client closes.
  static WsStep Echo() { return {Kind::Echo}; }
  // The closing handshake, started by the server.
  static WsStep Close(int code, std::string reason) {
    return {Kind::Close, std::move(reason), code};
  }
  // Neither reads nor writes again; the connection stays open until the
  // server goes.
  static WsStep Stall() { return {Kind::Stall}; }
  // Half a binary frame, then a TCP reset.
  static WsStep Cut() { return {Kind::Cut}; }
  // Waits, without blocking the server's other connections.
  static WsStep Pause(std::chrono::milliseconds pause) {
    return {.kind = Kind::Pause, .pause = pause};
  }
  // Runs `call` on the server's I/O thread once the steps before it are done
  // (a message written has left the server).
  static WsStep Call(std::function<void()> call) {
    return {.kind = Kind::Call, .call = std::move(call)};
  }
  // Waits for one message from the client; the steps `respond` makes of it
  // replace the rest of the script. It runs on the server's I/O thread.
  static WsStep Respond(Responder respond) {
    return {.kind = Kind::Respond, .respond = std::move(respond)};
  }
};

struct WsHandshake {
  RecordedRequest request;   // the opening handshake's request, without a body
  std::string serverName{};  // the TLS server name the client sent, if any
};

// A WebSocket server on 127.0.0.1 (a port the OS picks), plain or TLS with the
// test certificates, every connection playing the script in force when it
// was accepted (Echo by default). One I/O thread; every member may be called
// from any thread. The destructor ends every connection, however stalled.
class FakeWebSocketServer {
 public:
  enum class Tls { Off, Trusted, Untrusted };

  // Listens on `port`, or on one the OS picks; throws when it is taken.
  explicit FakeWebSocketServer(Tls tls = Tls::Off, std::uint16_t port = 0);
  ~FakeWebSocketServer();
  FakeWebSocketServer(const FakeWebSocketServer&) = delete;
  FakeWebSocketServer& operator=(const FakeWebSocketServer&) = delete;

  std::uint16_t Port() const;
  // ws:// or wss:// on `host` (which must name 127.0.0.1) and the port.
  std::string Url(std::string_view path = "/", std::string_view host = "127.0.0.1") const;

  void Script(std::vector<WsStep> steps);
  // Each connection's script made from its opening handshake, as it is let
  // in (on the server's I/O thread): for a peer that keeps state per
  // connection or reads the address. Replaces Script.
  using ScriptMaker = std::function<std::vector<WsStep>(const WsHandshake&)>;
  void ScriptEach(ScriptMaker make);
  // Opening handshakes without this header and value are refused with 401.
  void RequireHeader(std::string name, std::string value);

  // Every opening handshake received, refused ones too.
  std::vector<WsHandshake> Handshakes() const;
  // Every message received, on all connections, in arrival order.
  std::vector<WsReceived> Received() const;
  bool WaitForReceived(std::size_t count, std::chrono::milliseconds timeout) const;

  struct Impl;

 private:
  std::unique_ptr<Impl> impl_;
};

}  // namespace merolin::testing
