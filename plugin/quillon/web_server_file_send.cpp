#include "web_server_file_send.h"

#include <sys/sendfile.h>
#include <sys/socket.h>

#include <algorithm>
#include <boost/asio/post.hpp>
#include <boost/beast/http/error.hpp>
#include <cerrno>
#include <utility>

namespace quillon::web {
namespace {

namespace asio = boost::asio;
using tcp = asio::ip::tcp;
using boost::system::error_code;

// How much one connection sends before the other connections of its thread
// get their turn: a loopback socket can take megabytes at once.
constexpr uint64_t kTurnBytes = 1024 * 1024;

class FileSend : public std::enable_shared_from_this<FileSend> {
 public:
  FileSend(tcp::socket& socket, std::shared_ptr<FileAnswer> answer, std::function<void()> progress,
           std::function<void(error_code)> done)
      : socket_(socket),
        answer_(std::move(answer)),
        progress_(std::move(progress)),
        done_(std::move(done)),
        remaining_(answer_->length) {}

  void Continue() {
    uint64_t turn = 0;
    for (;;) {
      // Asked afresh each time: a connection closed by the sweep has no
      // descriptor left, and its old number may already be someone else's.
      const int fd = socket_.native_handle();
      ssize_t n;
      if (header_sent_ < answer_->header.size()) {
        // Held back to share a packet with the first bytes of the body.
        const int more = remaining_ > 0 ? MSG_MORE : 0;
        n = ::send(fd, answer_->header.data() + header_sent_, answer_->header.size() - header_sent_,
                   MSG_NOSIGNAL | more);
        if (n > 0) header_sent_ += static_cast<size_t>(n);
      } else if (remaining_ == 0) {
        return Finish({});
      } else if (turn >= kTurnBytes) {
        asio::post(socket_.get_executor(), [self = shared_from_this()] { self->Continue(); });
        return progress_();
      } else {
        off_t offset = static_cast<off_t>(answer_->offset + (answer_->length - remaining_));
        const auto count = static_cast<size_t>(std::min(remaining_, kTurnBytes - turn));
        n = ::sendfile(fd, answer_->file.get(), &offset, count);
        if (n == 0) return Finish(boost::beast::http::error::short_read);  // the file shrank
        if (n > 0) remaining_ -= static_cast<uint64_t>(n);
      }
      if (n > 0) {
        turn += static_cast<uint64_t>(n);
        continue;
      }
      if (errno == EINTR) continue;
      if (errno != EAGAIN && errno != EWOULDBLOCK) {
        return Finish(error_code(errno, boost::system::system_category()));
      }
      if (turn > 0) progress_();
      socket_.async_wait(tcp::socket::wait_write, [self = shared_from_this()](error_code ec) {
        if (ec) return self->Finish(ec);
        self->Continue();
      });
      return;
    }
  }

 private:
  void Finish(error_code ec) { std::exchange(done_, nullptr)(ec); }

  tcp::socket& socket_;
  std::shared_ptr<FileAnswer> answer_;
  std::function<void()> progress_;
  std::function<void(error_code)> done_;
  size_t header_sent_ = 0;
  uint64_t remaining_;
};

}  // namespace

void AsyncSendFile(tcp::socket& socket, std::shared_ptr<FileAnswer> answer,
                   std::function<void()> progress, std::function<void(error_code)> done) {
  std::make_shared<FileSend>(socket, std::move(answer), std::move(progress), std::move(done))
      ->Continue();
}

}  // namespace quillon::web
