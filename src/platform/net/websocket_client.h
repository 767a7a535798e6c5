#pragma once

#include <chrono>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace merolin::platform {

struct WebSocketEvent {
  enum class Kind { Open, Message, Error, Close };
  Kind kind = Kind::Open;
  // Message: the payload as received; Error: what failed; Close: the reason.
  std::string data{};
  // Message: a binary message (otherwise UTF-8 text).
  bool binary = false;
  // Close: the close code.
  int code = 0;
};

struct WebSocketOptions {
  // Bounds the TCP connect, the TLS handshake, and the opening and the
  // closing handshakes, each on its own.
  std::chrono::milliseconds handshakeTimeout{30000};
};

// One WebSocket connection (ws:// or wss://, certificates checked against the
// settings' CA bundle or the system store). Every connection of the process
// runs on one shared I/O thread; its events wait there until the owner takes
// them, so they arrive on whichever thread the owner pumps from, in order.
//
// A connection ends in exactly one Close or Error event, and nothing comes
// after it. Once Close() was called, messages still arriving are dropped and
// the ending event is the only one left to come.
//
// Not thread-safe: one owner thread calls every member.
class WebSocketClient {
 public:
  using Headers = std::vector<std::pair<std::string, std::string>>;

  // Not connected until Connect().
  explicit WebSocketClient(std::string url, WebSocketOptions options = {});
  // Closes without waiting; the events still to come are dropped.
  ~WebSocketClient();
  WebSocketClient(const WebSocketClient&) = delete;
  WebSocketClient& operator=(const WebSocketClient&) = delete;

  const std::string& url() const { return url_; }

  // A header of the opening handshake; replaces one of the same name. Only
  // before Connect() (later ones are ignored).
  void SetRequestHeader(std::string name, std::string value);
  // Starts connecting; a second call does nothing. Reads the CA bundle from
  // the settings in force (throws SettingsError when none are installed).
  void Connect();
  // Queued and sent in order once the connection is open; dropped after
  // Close() or the end.
  void Send(std::string data, bool binary);
  void Close();

  // The events that arrived since the last call, oldest first.
  std::vector<WebSocketEvent> TakeEvents();

  class Session;

 private:
  std::string url_;
  WebSocketOptions options_;
  Headers headers_;
  bool connectCalled_ = false;
  std::shared_ptr<Session> session_;
};

}  // namespace merolin::platform
