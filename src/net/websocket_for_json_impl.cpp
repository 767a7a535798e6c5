/*
 * Keeps WebSocket connections in a pool under integer ids and passes their events to subscribed
 * callbacks. A caller creates a connection, adds headers and callbacks under its id, and then
 * connects. Each frame the manager's Update pumps every pooled connection, which drains its
 * client's events and calls the handlers for each event's kind. The On... methods wrap a callback
 * in such a handler and add the id to its arguments.
 */
#include "net/websocket_for_json_impl.h"

#include <string_view>
#include <utility>

#include "framework/action.h"
#include "framework/player_main_loop.h"
#include "platform/log/app_log.h"

namespace ravix {
namespace {

using merolin::platform::WebSocketEvent;
using Kind = merolin::platform::WebSocketEvent::Kind;

}  // namespace

// Handlers add up instead of replacing each other, and run in the order of subscription.
void JsonWebSocket::Subscribe(Kind kind, Handler handler) {
  handlers_[kind].push_back(std::move(handler));
}

void JsonWebSocket::Update() {
  for (auto& event : client_.TakeEvents()) pending_.push_back(std::move(event));
  // closed_ is tested before each event, so a handler that calls Close stops the delivery after
  // the current event.
  while (!closed_ && !pending_.empty()) {
    // The event leaves the queue before its handlers run. One that throws therefore does not get
    // the same event again, and Close can clear pending_ without destroying the event in use.
    WebSocketEvent event = std::move(pending_.front());
    pending_.pop_front();
    // A copy: a handler may subscribe more while the event is delivered.
    std::vector<Handler> handlers = handlers_[event.kind];
    for (const auto& handler : handlers) handler(event);
  }
}

void JsonWebSocket::Close() {
  closed_ = true;
  pending_.clear();
  client_.Close();
}

WebsocketForJsonImpl& WebsocketForJsonImpl::instance() {
  // Never destroyed: its update loop holds it for the life of the process.
  static auto* manager = new WebsocketForJsonImpl();
  return *manager;
}

WebsocketForJsonImpl::WebsocketForJsonImpl()
    : _playerLoop(PlayerMainLoop::PlayerLoopManager().CreateInternal()) {
  _playerLoop->SetUpdate(Action::Of<&WebsocketForJsonImpl::Update>(this));
}

int WebsocketForJsonImpl::CreateWs(const std::string& url) {
  // Ids count up from 0, and Close does not give them back, so a stale id cannot reach a newer
  // connection.
  int id = autoid++;
  websocketPool[id] = std::make_shared<JsonWebSocket>(url);
  return id;
}

void WebsocketForJsonImpl::SetRequestHeader(const std::string& key, const std::string& value,
                                            int id) {
  websocketPool.at(id)->client().SetRequestHeader(key, value);
}

// The pool keeps ownership: the pointer is for use within the call and must not be stored, since
// Close may destroy the connection. An entry can also be null, because the pool is a public map.
JsonWebSocket* WebsocketForJsonImpl::Find(int id, const char* failure) {
  auto found = websocketPool.find(id);
  if (found == websocketPool.end() || !found->second) {
    merolin::platform::AppLog::Debug(failure + std::to_string(id));
    return nullptr;
  }
  return found->second.get();
}

void WebsocketForJsonImpl::Connect(int id) {
  if (auto* ws = Find(id, "Connect websocket 错误")) ws->client().Connect();
}

void WebsocketForJsonImpl::Close(int id) {
  auto* ws = Find(id, "关闭websocket 错误");
  if (!ws) return;
  // Closed before it is erased: when a handler calls this during Update, the pump's copy keeps the
  // object alive, and the closed flag is what stops its remaining events.
  ws->Close();
  websocketPool.erase(id);
}

void WebsocketForJsonImpl::Send(std::vector<std::uint8_t> bytes, int id) {
  if (auto* ws = Find(id, "Send byte 错误")) {
    // Built from the iterator range, so zero bytes inside the message are kept.
    ws->client().Send(std::string(bytes.begin(), bytes.end()), true);
  }
}

void WebsocketForJsonImpl::OnMessage(TextMessage message, int id) {
  auto* ws = Find(id, "OnMessage 错误");
  if (!ws) return;
  // An empty callback is accepted and skipped on delivery. Both OnMessage overloads subscribe to
  // the same kind, so with one of each, every message reaches both.
  ws->Subscribe(Kind::Message, [message = std::move(message), id](const WebSocketEvent& event) {
    if (message) message(id, event.data);
  });
}

void WebsocketForJsonImpl::OnMessage(BytesMessage message, int id) {
  auto* ws = Find(id, "OnMessage byte 错误");
  if (!ws) return;
  ws->Subscribe(Kind::Message, [message = std::move(message), id](const WebSocketEvent& event) {
    if (message) message(id, std::vector<std::uint8_t>(event.data.begin(), event.data.end()));
  });
}

void WebsocketForJsonImpl::OnConnected(std::function<void(int)> onConnected, int currentWsId) {
  auto* ws = Find(currentWsId, "OnConnected 错误");
  if (!ws) return;
  ws->Subscribe(Kind::Open, [onConnected = std::move(onConnected), currentWsId](const auto&) {
    if (onConnected) onConnected(currentWsId);
  });
}

void WebsocketForJsonImpl::OnError(std::function<void(std::string, int)> onError, int currentWsId) {
  auto* ws = Find(currentWsId, "OnError 错误");
  if (!ws) return;
  // For an error the event's data is passed on as the error text.
  ws->Subscribe(Kind::Error,
                [onError = std::move(onError), currentWsId](const WebSocketEvent& event) {
                  if (onError) onError(event.data, currentWsId);
                });
}

void WebsocketForJsonImpl::OnClosed(std::function<void(int)> onClosed, int currentWsId) {
  auto* ws = Find(currentWsId, "OnClosed 错误");
  if (!ws) return;
  ws->Subscribe(Kind::Close, [onClosed = std::move(onClosed), currentWsId](const auto&) {
    if (onClosed) onClosed(currentWsId);
  });
}

void WebsocketForJsonImpl::Update() {
  // Held while handlers run. The mutex is not recursive, so a method that handlers may call, such
  // as CreateWs or Close, would deadlock if it locked it too.
  std::lock_guard lock(poolLock_);
  // A copy: handlers may open and close connections while the pump runs.
  std::vector<std::shared_ptr<JsonWebSocket>> connections;
  connections.reserve(websocketPool.size());
  // The shared pointers keep a connection alive even if its own handler closes it. One created
  // during the pump gets its first update in the next frame.
  for (const auto& [id, ws] : websocketPool) connections.push_back(ws);
  for (const auto& ws : connections) {
    if (ws) ws->Update();
  }
}

}  // namespace ravix
