#pragma once

#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "platform/net/websocket_client.h"

namespace ravix {

class InternalPlayerLoop;

// One connection of the pool and the handlers subscribed to its events.
// Main thread only.
class JsonWebSocket {
 public:
  using Handler = std::function<void(const merolin::platform::WebSocketEvent&)>;

  explicit JsonWebSocket(std::string url) : client_(std::move(url)) {}

  merolin::platform::WebSocketClient& client() { return client_; }
  void Subscribe(merolin::platform::WebSocketEvent::Kind kind, Handler handler);
  // Delivers the events that arrived since the last call. A handler that
  // throws stops the delivery; the events after it wait for the next call.
  void Update();
  // No later event is delivered, not even one that already arrived; the
  // handlers of the event in progress all still run.
  void Close();

 private:
  merolin::platform::WebSocketClient client_;
  std::map<merolin::platform::WebSocketEvent::Kind, std::vector<Handler>> handlers_;
  std::deque<merolin::platform::WebSocketEvent> pending_;
  bool closed_ = false;
};

// The process's pool of WebSocket connections, addressed by ids that are
// never reused. Messages pass through as they came; what they mean is the
// callers' business. Main thread only; events arrive on the main thread,
// every frame, from the manager's own update loop.
class WebsocketForJsonImpl {
 public:
  using TextMessage = std::function<void(int, std::string)>;
  using BytesMessage = std::function<void(int, std::vector<std::uint8_t>)>;

  static WebsocketForJsonImpl& instance();

  // Not connected yet.
  int CreateWs(const std::string& url);
  // Before Connect. An unknown id throws std::out_of_range.
  void SetRequestHeader(const std::string& key, const std::string& value, int id);
  // Throws SettingsError when no settings are installed (the CA bundle is
  // among them).
  void Connect(int id);
  // Removes the connection at once: none of its events is delivered after.
  void Close(int id);
  // One binary message.
  void Send(std::vector<std::uint8_t> bytes, int id);
  void OnMessage(TextMessage message, int id);
  void OnMessage(BytesMessage message, int id);
  void OnConnected(std::function<void(int)> onConnected, int currentWsId);
  void OnError(std::function<void(std::string, int)> onError, int currentWsId);
  void OnClosed(std::function<void(int)> onClosed, int currentWsId);

  std::map<int, std::shared_ptr<JsonWebSocket>> websocketPool;

 private:
  WebsocketForJsonImpl();

  void Update();
  // The pooled connection, or null after logging `failure` with the id.
  JsonWebSocket* Find(int id, const char* failure);

  InternalPlayerLoop* _playerLoop;
  std::int32_t autoid = 0;
  std::mutex poolLock_;
};

}  // namespace ravix
