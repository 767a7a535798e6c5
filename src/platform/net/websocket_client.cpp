#include "platform/net/websocket_client.h"

#include <openssl/ssl.h>

#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/ssl.hpp>
#include <boost/beast/websocket.hpp>
#include <boost/beast/websocket/ssl.hpp>
#include <cctype>
#include <deque>
#include <map>
#include <mutex>
#include <optional>
#include <thread>
#include <type_traits>

#include "platform/settings/settings.h"
#include "platform/text.h"

namespace merolin::platform {
namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace ssl = boost::asio::ssl;
namespace websocket = boost::beast::websocket;
using tcp = boost::asio::ip::tcp;

// The one thread every connection of the process runs on. Never destroyed,
// like the sessions it may still be serving at exit.
class IoThread {
 public:
  static IoThread& Instance() {
    static auto* io = new IoThread();
    return *io;
  }
  static asio::io_context& Context() { return Instance().context_; }

  // One client context per CA bundle (empty: the system store), loaded once
  // and kept: sessions of every connection refer to it. I/O thread only.
  ssl::context& TlsContext(const std::string& caBundle) {
    auto& context = tlsContexts_[caBundle];
    if (!context) {
      auto made = std::make_unique<ssl::context>(ssl::context::tls_client);
      made->set_verify_mode(ssl::verify_peer);
      if (caBundle.empty()) {
        made->set_default_verify_paths();
      } else {
        made->load_verify_file(caBundle);  // throws: an unreadable bundle
      }
      context = std::move(made);
    }
    return *context;
  }

 private:
  IoThread() : work_(asio::make_work_guard(context_)) {
    std::thread([this] { context_.run(); }).detach();
  }

  asio::io_context context_;
  asio::executor_work_guard<asio::io_context::executor_type> work_;
  std::map<std::string, std::unique_ptr<ssl::context>> tlsContexts_;
};

struct Address {
  bool tls = false;
  std::string host;        // without the brackets of an IPv6 literal
  std::string hostHeader;  // as the Host header wants it
  std::string port;
  std::string target;  // path and query, as written
};

std::optional<Address> ParseAddress(const std::string& url) {
  auto schemeEnd = url.find("://");
  if (schemeEnd == std::string::npos) return std::nullopt;
  std::string scheme = text::ToLowerAscii(std::string_view(url).substr(0, schemeEnd));
  Address address;
  if (scheme == "wss") {
    address.tls = true;
  } else if (scheme != "ws") {
    return std::nullopt;
  }
  auto rest = url.substr(schemeEnd + 3);
  rest = rest.substr(0, rest.find('#'));
  auto authorityEnd = rest.find_first_of("/?");
  std::string authority = rest.substr(0, authorityEnd);
  address.target = authorityEnd == std::string::npos ? "/" : rest.substr(authorityEnd);
  if (address.target.front() == '?') address.target.insert(0, "/");
  if (authority.find('@') != std::string::npos) return std::nullopt;

  std::string port;
  if (authority.starts_with("[")) {
    auto close = authority.find(']');
    if (close == std::string::npos) return std::nullopt;
    address.host = authority.substr(1, close - 1);
    auto after = authority.substr(close + 1);
    if (!after.empty() && !after.starts_with(":")) return std::nullopt;
    if (!after.empty()) port = after.substr(1);
  } else {
    auto colon = authority.find(':');
    address.host = authority.substr(0, colon);
    if (colon != std::string::npos) port = authority.substr(colon + 1);
  }
  if (address.host.empty()) return std::nullopt;
  for (char c : port) {
    if (!std::isdigit(static_cast<unsigned char>(c))) return std::nullopt;
  }
  address.hostHeader = authority;
  address.port = port.empty() ? (address.tls ? "443" : "80") : port;
  return address;
}

WebSocketEvent CloseEvent(const websocket::close_reason& reason) {
  return {.kind = WebSocketEvent::Kind::Close,
          .data = std::string(reason.reason.data(), reason.reason.size()),
          .code = reason.code};
}

bool IsIpLiteral(const std::string& host) {
  beast::error_code ec;
  asio::ip::make_address(host, ec);
  return !ec;
}

}  // namespace

// Lives on the I/O thread: every member but the event queue is touched only
// there, reached through posts from the owner.
class WebSocketClient::Session : public std::enable_shared_from_this<Session> {
 public:
  explicit Session(std::string url, WebSocketOptions options)
      : url_(std::move(url)), options_(options), resolver_(IoThread::Context()) {}
  virtual ~Session() = default;

  void Start(Headers headers, std::string caBundle);
  void Send(std::string data, bool binary);
  void Close();
  // Owner side: after it, the session keeps nothing for anyone.
  void Abandon() {
    std::lock_guard lock(eventsMutex_);
    abandoned_ = true;
    events_.clear();
  }

  std::vector<WebSocketEvent> TakeEvents() {
    std::lock_guard lock(eventsMutex_);
    return std::exchange(events_, {});
  }

 protected:
  virtual void Connect(const tcp::resolver::results_type& endpoints) = 0;
  virtual void Write(const std::string& data, bool binary) = 0;
  virtual void StartClose() = 0;
  virtual void Shut() = 0;

  // The steps after the TCP connect, shared by both transports.
  template <class Ws>
  void Upgrade(Ws& ws) {
    beast::get_lowest_layer(ws).expires_never();
    websocket::stream_base::timeout timeout{};
    timeout.handshake_timeout = options_.handshakeTimeout;
    timeout.idle_timeout = websocket::stream_base::none();
    timeout.keep_alive_pings = false;
    ws.set_option(timeout);
    ws.set_option(websocket::stream_base::decorator([headers = headers_](auto& request) {
      for (const auto& [name, value] : headers) request.set(name, value);
    }));
    ws.async_handshake(address_->hostHeader, address_->target,
                       [self = shared_from_this(), &ws](beast::error_code ec) {
                         if (ec) return self->Fail("handshake", ec);
                         self->Opened(ws);
                       });
  }

  template <class Ws>
  void Opened(Ws& ws) {
    if (ended_) return;
    if (closeRequested_) return EndBeforeOpen();
    open_ = true;
    Emit({.kind = WebSocketEvent::Kind::Open});
    Read(ws);
    WriteNext();
  }

  template <class Ws>
  void Read(Ws& ws) {
    ws.async_read(buffer_, [self = shared_from_this(), &ws](beast::error_code ec, std::size_t) {
      if (self->ended_) return;
      if (ec == websocket::error::closed) return self->End(CloseEvent(ws.reason()));
      if (ec) return self->Fail("read", ec);
      if (!self->closeRequested_) {
        self->Emit({.kind = WebSocketEvent::Kind::Message,
                    .data = beast::buffers_to_string(self->buffer_.data()),
                    .binary = ws.got_binary()});
      }
      self->buffer_.clear();
      self->Read(ws);
    });
  }

  template <class Ws>
  void AsyncWrite(Ws& ws, const std::string& data, bool binary) {
    ws.binary(binary);
    ws.async_write(asio::buffer(data),
                   [self = shared_from_this()](beast::error_code ec, std::size_t) {
                     self->writing_ = false;
                     if (ec) return self->Fail("write", ec);
                     self->outgoing_.pop_front();
                     self->WriteNext();
                   });
  }

  template <class Ws>
  void AsyncClose(Ws& ws) {
    ws.async_close(websocket::close_code::normal,
                   [self = shared_from_this(), &ws](beast::error_code ec) {
                     if (ec) return self->Fail("close", ec);
                     self->End(CloseEvent(ws.reason()));
                   });
  }

  void Fail(const char* step, beast::error_code ec) {
    if (closeRequested_ && !open_) return EndBeforeOpen();
    End({.kind = WebSocketEvent::Kind::Error, .data = std::string(step) + ": " + ec.message()});
  }

  // The one ending event; the socket goes with it, so every operation still
  // pending finishes (aborted) and lets go of the session.
  void End(WebSocketEvent event) {
    if (ended_) return;
    ended_ = true;
    DropQueued();
    Emit(std::move(event));
    resolver_.cancel();
    if (started_) Shut();
  }

  const std::optional<Address>& address() const { return address_; }
  const std::string& caBundle() const { return caBundle_; }
  const WebSocketOptions& options() const { return options_; }

 private:
  void EndBeforeOpen() {
    End({.kind = WebSocketEvent::Kind::Close,
         .data = "closed before the connection opened",
         .code = static_cast<int>(websocket::close_code::abnormal)});
  }

  // A message on the wire stays: the write still reads it.
  void DropQueued() { outgoing_.resize(writing_ && !outgoing_.empty() ? 1 : 0); }

  void WriteNext() {
    if (writing_ || ended_ || !open_) return;
    if (outgoing_.empty()) {
      if (closeRequested_ && !closing_) {
        closing_ = true;
        StartClose();
      }
      return;
    }
    writing_ = true;
    Write(outgoing_.front().first, outgoing_.front().second);
  }

  void Emit(WebSocketEvent event) {
    std::lock_guard lock(eventsMutex_);
    if (!abandoned_) events_.push_back(std::move(event));
  }

  std::string url_;
  WebSocketOptions options_;
  tcp::resolver resolver_;
  std::optional<Address> address_;
  Headers headers_;
  std::string caBundle_;
  beast::flat_buffer buffer_;
  std::deque<std::pair<std::string, bool>> outgoing_;
  bool started_ = false;
  bool open_ = false;
  bool writing_ = false;
  bool closeRequested_ = false;
  bool closing_ = false;
  bool ended_ = false;

  std::mutex eventsMutex_;
  std::vector<WebSocketEvent> events_;  // guarded by eventsMutex_
  bool abandoned_ = false;              // guarded by eventsMutex_
};

namespace {

template <bool kTls>
class Transport final : public WebSocketClient::Session {
  using Lowest = beast::tcp_stream;
  using Next = std::conditional_t<kTls, beast::ssl_stream<Lowest>, Lowest>;

 public:
  using Session::Session;

 protected:
  void Connect(const tcp::resolver::results_type& endpoints) override {
    if constexpr (kTls) {
      ws_.emplace(IoThread::Context(), IoThread::Instance().TlsContext(caBundle()));
    } else {
      ws_.emplace(IoThread::Context());
    }
    auto& lowest = beast::get_lowest_layer(*ws_);
    lowest.expires_after(options().handshakeTimeout);
    lowest.async_connect(endpoints, [self = Self()](beast::error_code ec, const tcp::endpoint&) {
      if (ec) return self->Fail("connect", ec);
      // Small messages (10 ms of microphone audio) must leave as they are
      // written, not wait for the peer's delayed ack.
      beast::error_code ignored;
      beast::get_lowest_layer(*self->ws_).socket().set_option(tcp::no_delay(true), ignored);
      self->Secure();
    });
  }

  void Write(const std::string& data, bool binary) override { AsyncWrite(*ws_, data, binary); }
  void StartClose() override { AsyncClose(*ws_); }
  void Shut() override {
    if (!ws_) return;
    beast::error_code ignored;
    beast::get_lowest_layer(*ws_).socket().close(ignored);
  }

 private:
  std::shared_ptr<Transport> Self() {
    return std::static_pointer_cast<Transport>(shared_from_this());
  }

  void Secure() {
    if constexpr (kTls) {
      const std::string& host = address()->host;
      auto* native = ws_->next_layer().native_handle();
      // Servers behind a shared address pick their certificate by name; an
      // address literal is no name.
      if (!IsIpLiteral(host)) SSL_set_tlsext_host_name(native, host.c_str());
      ws_->next_layer().set_verify_callback(ssl::host_name_verification(host));
      beast::get_lowest_layer(*ws_).expires_after(options().handshakeTimeout);
      ws_->next_layer().async_handshake(ssl::stream_base::client,
                                        [self = Self()](beast::error_code ec) {
                                          if (ec) return self->Fail("TLS handshake", ec);
                                          self->Upgrade(*self->ws_);
                                        });
    } else {
      Upgrade(*ws_);
    }
  }

  std::optional<websocket::stream<Next>> ws_;
};

}  // namespace

void WebSocketClient::Session::Start(Headers headers, std::string caBundle) {
  if (ended_) return;
  started_ = true;
  headers_ = std::move(headers);
  caBundle_ = std::move(caBundle);
  address_ = ParseAddress(url_);
  if (!address_) {
    return End({.kind = WebSocketEvent::Kind::Error, .data = "not a WebSocket address: " + url_});
  }
  resolver_.async_resolve(
      address_->host, address_->port,
      [self = shared_from_this()](beast::error_code ec, tcp::resolver::results_type endpoints) {
        if (ec) return self->Fail("resolve", ec);
        if (self->ended_) return;
        if (self->closeRequested_) return self->EndBeforeOpen();
        try {
          self->Connect(endpoints);
        } catch (const std::exception& error) {
          self->End({.kind = WebSocketEvent::Kind::Error,
                     .data = std::string("TLS setup: ") + error.what()});
        }
      });
}

void WebSocketClient::Session::Send(std::string data, bool binary) {
  if (ended_ || closeRequested_) return;
  outgoing_.emplace_back(std::move(data), binary);
  WriteNext();
}

void WebSocketClient::Session::Close() {
  if (ended_ || closeRequested_) return;
  closeRequested_ = true;
  DropQueued();
  if (open_) return WriteNext();
  if (!started_) return EndBeforeOpen();
  // Still connecting: cutting the socket ends the step in progress.
  resolver_.cancel();
  Shut();
}

WebSocketClient::WebSocketClient(std::string url, WebSocketOptions options) : url_(std::move(url)) {
  auto address = ParseAddress(url_);
  if (address && address->tls) {
    session_ = std::make_shared<Transport<true>>(url_, options);
  } else {
    session_ = std::make_shared<Transport<false>>(url_, options);
  }
}

WebSocketClient::~WebSocketClient() {
  session_->Abandon();
  // The session's sockets are the I/O thread's: it lets go of them there.
  asio::post(IoThread::Context(), [session = std::move(session_)] { session->Close(); });
}

void WebSocketClient::SetRequestHeader(std::string name, std::string value) {
  if (connectCalled_) return;
  for (auto& header : headers_) {
    if (text::EqualsIgnoreCase(header.first, name)) {
      header.second = std::move(value);
      return;
    }
  }
  headers_.emplace_back(std::move(name), std::move(value));
}

void WebSocketClient::Connect() {
  if (connectCalled_) return;
  std::string caBundle = Settings::Current().caBundle;
  connectCalled_ = true;
  asio::post(IoThread::Context(), [session = session_, headers = std::move(headers_),
                                   caBundle = std::move(caBundle)]() mutable {
    session->Start(std::move(headers), std::move(caBundle));
  });
}

void WebSocketClient::Send(std::string data, bool binary) {
  asio::post(IoThread::Context(), [session = session_, data = std::move(data), binary]() mutable {
    session->Send(std::move(data), binary);
  });
}

void WebSocketClient::Close() {
  asio::post(IoThread::Context(), [session = session_] { session->Close(); });
}

std::vector<WebSocketEvent> WebSocketClient::TakeEvents() { return session_->TakeEvents(); }

}  // namespace merolin::platform
