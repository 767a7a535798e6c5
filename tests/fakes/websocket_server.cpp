#include "fakes/websocket_server.h"

#include <openssl/ssl.h>

#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/ssl.hpp>
#include <boost/beast/websocket.hpp>
#include <boost/beast/websocket/ssl.hpp>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <thread>
#include <type_traits>

#include "fakes/tls_material.h"

namespace merolin::testing {
namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = boost::beast::http;
namespace ssl = boost::asio::ssl;
namespace websocket = boost::beast::websocket;
using tcp = boost::asio::ip::tcp;

}  // namespace

struct FakeWebSocketServer::Impl {
  Impl(Tls mode, std::uint16_t listen) : tlsMode(mode), acceptor(io) {
    if (mode != Tls::Off) {
      auto files = mode == Tls::Trusted ? TrustedServerTls() : UntrustedServerTls();
      tls.use_certificate_chain_file(files.certificate.string());
      tls.use_private_key_file(files.privateKey.string(), ssl::context::pem);
    }
    tcp::endpoint endpoint(asio::ip::make_address("127.0.0.1"), listen);
    acceptor.open(endpoint.protocol());
    // A restart on a fixed port must not wait out the last run's connections.
    acceptor.set_option(tcp::acceptor::reuse_address(true));
    acceptor.bind(endpoint);
    acceptor.listen();
    port = acceptor.local_endpoint().port();
    Accept();
    thread = std::thread([this] { io.run(); });
  }

  ~Impl() {
    work.reset();
    io.stop();
    thread.join();
    // Sockets go before the context that runs them.
    std::lock_guard lock(mutex);
    held.clear();
  }

  void Accept();

  std::vector<WsStep> CurrentScript() {
    std::lock_guard lock(mutex);
    return script;
  }
  FakeWebSocketServer::ScriptMaker CurrentMaker() {
    std::lock_guard lock(mutex);
    return maker;
  }
  std::optional<std::pair<std::string, std::string>> CurrentRequirement() {
    std::lock_guard lock(mutex);
    return required;
  }
  void Record(WsHandshake handshake) {
    std::lock_guard lock(mutex);
    handshakes.push_back(std::move(handshake));
  }
  void Record(WsReceived message) {
    {
      std::lock_guard lock(mutex);
      received.push_back(std::move(message));
    }
    changed.notify_all();
  }
  void Hold(std::shared_ptr<void> session) {
    std::lock_guard lock(mutex);
    held.push_back(std::move(session));
  }

  const Tls tlsMode;
  // Before the context: connections still queued there hold references to it.
  ssl::context tls{ssl::context::tls_server};
  asio::io_context io;
  std::optional<asio::executor_work_guard<asio::io_context::executor_type>> work{
      asio::make_work_guard(io)};
  tcp::acceptor acceptor;
  std::uint16_t port = 0;

  mutable std::mutex mutex;
  mutable std::condition_variable changed;
  std::vector<WsStep> script{WsStep::Echo()};
  FakeWebSocketServer::ScriptMaker maker{};
  std::optional<std::pair<std::string, std::string>> required;
  std::vector<WsHandshake> handshakes;
  std::vector<WsReceived> received;
  std::vector<std::shared_ptr<void>> held;  // stalled connections

  std::thread thread;
};

namespace {

template <bool kTls>
class Connection : public std::enable_shared_from_this<Connection<kTls>> {
  using Next = std::conditional_t<kTls, beast::ssl_stream<beast::tcp_stream>, beast::tcp_stream>;

 public:
  Connection(FakeWebSocketServer::Impl& server, tcp::socket socket)
      : server_(server),
        steps_(server.CurrentScript()),
        ws_(MakeNext(server, std::move(socket))),
        timer_(server.io) {}

  void Run() {
    if constexpr (kTls) {
      ws_.next_layer().async_handshake(ssl::stream_base::server,
                                       [self = Self()](beast::error_code ec) {
                                         if (!ec) self->ReadRequest();
                                       });
    } else {
      ReadRequest();
    }
  }

 private:
  static Next MakeNext(FakeWebSocketServer::Impl& server, tcp::socket socket) {
    if constexpr (kTls) {
      return Next(beast::tcp_stream(std::move(socket)), server.tls);
    } else {
      return Next(std::move(socket));
    }
  }

  std::shared_ptr<Connection> Self() { return this->shared_from_this(); }

  void ReadRequest() {
    http::async_read(ws_.next_layer(), buffer_, request_,
                     [self = Self()](beast::error_code ec, std::size_t) {
                       if (!ec) self->Answer();
                     });
  }

  void Answer() {
    WsHandshake handshake;
    handshake.request.method = std::string(request_.method_string());
    handshake.request.target = std::string(request_.target());
    for (const auto& field : request_) {
      handshake.request.headers.emplace_back(std::string(field.name_string()),
                                             std::string(field.value()));
    }
    if constexpr (kTls) {
      if (const char* name =
              SSL_get_servername(ws_.next_layer().native_handle(), TLSEXT_NAMETYPE_host_name)) {
        handshake.serverName = name;
      }
    }
    auto required = server_.CurrentRequirement();
    bool refused = required && handshake.request.Header(required->first) != required->second;
    if (auto make = server_.CurrentMaker(); make && !refused) steps_ = make(handshake);
    server_.Record(std::move(handshake));
    if (refused) {
      refusal_.result(http::status::unauthorized);
      refusal_.set(http::field::connection, "close");
      refusal_.prepare_payload();
      http::async_write(ws_.next_layer(), refusal_,
                        [self = Self()](beast::error_code, std::size_t) {});
      return;
    }
    ws_.async_accept(request_, [self = Self()](beast::error_code ec) {
      if (!ec) self->Step();
    });
  }

  void Step() {
    if (next_ == steps_.size()) return Drain();
    const WsStep& step = steps_[next_++];
    switch (step.kind) {
      case WsStep::Kind::Text:
      case WsStep::Kind::Binary:
        return Write(step.data, step.kind == WsStep::Kind::Binary,
                     [self = Self()] { self->Step(); });
      case WsStep::Kind::Receive:
        return Read([self = Self()] { self->Step(); });
      case WsStep::Kind::Echo:
        return Echo();
      case WsStep::Kind::Close:
        return ws_.async_close(
            websocket::close_reason(static_cast<websocket::close_code>(step.code), step.data),
            [self = Self()](beast::error_code) {});
      case WsStep::Kind::Stall:
        return server_.Hold(Self());
      case WsStep::Kind::Cut:
        return Cut();
      case WsStep::Kind::Pause:
        // Pauses keep to one schedule, from the first, so that the time
        // the writes between them take does not add up: a paced stream
        // stays on the pace of what it stands for (audio playing, say),
        // however busy the machine.
        if (!paced_) paced_ = asio::steady_timer::clock_type::now();
        *paced_ += step.pause;
        timer_.expires_at(*paced_);
        return timer_.async_wait([self = Self()](beast::error_code ec) {
          if (!ec) self->Step();
        });
      case WsStep::Kind::Call:
        step.call();
        return Step();
      case WsStep::Kind::Respond:
        return Read([self = Self(), respond = step.respond] {
          self->steps_ = respond(WsReceived{self->last_, self->ws_.got_binary()});
          self->next_ = 0;
          self->Step();
        });
    }
  }

  template <class Then>
  void Write(const std::string& data, bool binary, Then then) {
    ws_.binary(binary);
    ws_.async_write(asio::buffer(data), [then](beast::error_code ec, std::size_t) {
      if (!ec) then();
    });
  }

  template <class Then>
  void Read(Then then) {
    // What comes after the client's message is paced from then on.
    paced_.reset();
    ws_.async_read(message_, [self = Self(), then](beast::error_code ec, std::size_t) {
      if (ec) return;
      self->server_.Record(
          WsReceived{beast::buffers_to_string(self->message_.data()), self->ws_.got_binary()});
      self->last_ = beast::buffers_to_string(self->message_.data());
      self->message_.clear();
      then();
    });
  }

  void Echo() {
    Read([self = Self()] {
      self->Write(self->last_, self->ws_.got_binary(), [self] { self->Echo(); });
    });
  }

  void Drain() {
    Read([self = Self()] { self->Drain(); });
  }

  // A frame header announcing 100 payload bytes, 10 of them, then a reset:
  // the client is left inside a message.
  void Cut() {
    raw_ = std::string("\x82\x64", 2) + std::string(10, 'x');
    asio::async_write(ws_.next_layer(), asio::buffer(raw_),
                      [self = Self()](beast::error_code, std::size_t) {
                        auto& socket = beast::get_lowest_layer(self->ws_).socket();
                        beast::error_code ignored;
                        socket.set_option(asio::socket_base::linger(true, 0), ignored);
                        socket.close(ignored);
                      });
  }

  FakeWebSocketServer::Impl& server_;
  std::vector<WsStep> steps_;
  std::size_t next_ = 0;
  websocket::stream<Next> ws_;
  asio::steady_timer timer_;
  std::optional<asio::steady_timer::time_point> paced_;
  beast::flat_buffer buffer_;
  http::request<http::string_body> request_;
  http::response<http::string_body> refusal_;
  beast::flat_buffer message_;
  std::string last_;
  std::string raw_;
};

}  // namespace

void FakeWebSocketServer::Impl::Accept() {
  acceptor.async_accept([this](beast::error_code ec, tcp::socket socket) {
    if (ec) return;
    // Frames go out as written, not held for the client's delayed ack.
    socket.set_option(tcp::no_delay(true), ec);
    if (tlsMode == Tls::Off) {
      std::make_shared<Connection<false>>(*this, std::move(socket))->Run();
    } else {
      std::make_shared<Connection<true>>(*this, std::move(socket))->Run();
    }
    Accept();
  });
}

FakeWebSocketServer::FakeWebSocketServer(Tls tls, std::uint16_t port)
    : impl_(std::make_unique<Impl>(tls, port)) {}

FakeWebSocketServer::~FakeWebSocketServer() = default;

std::uint16_t FakeWebSocketServer::Port() const { return impl_->port; }

std::string FakeWebSocketServer::Url(std::string_view path, std::string_view host) const {
  return std::string(impl_->tlsMode == Tls::Off ? "ws://" : "wss://") + std::string(host) + ":" +
         std::to_string(impl_->port) + std::string(path);
}

void FakeWebSocketServer::Script(std::vector<WsStep> steps) {
  std::lock_guard lock(impl_->mutex);
  impl_->script = std::move(steps);
}

void FakeWebSocketServer::ScriptEach(ScriptMaker make) {
  std::lock_guard lock(impl_->mutex);
  impl_->maker = std::move(make);
}

void FakeWebSocketServer::RequireHeader(std::string name, std::string value) {
  std::lock_guard lock(impl_->mutex);
  impl_->required.emplace(std::move(name), std::move(value));
}

std::vector<WsHandshake> FakeWebSocketServer::Handshakes() const {
  std::lock_guard lock(impl_->mutex);
  return impl_->handshakes;
}

std::vector<WsReceived> FakeWebSocketServer::Received() const {
  std::lock_guard lock(impl_->mutex);
  return impl_->received;
}

bool FakeWebSocketServer::WaitForReceived(std::size_t count,
                                          std::chrono::milliseconds timeout) const {
  std::unique_lock lock(impl_->mutex);
  return impl_->changed.wait_for(lock, timeout, [&] { return impl_->received.size() >= count; });
}

}  // namespace merolin::testing
