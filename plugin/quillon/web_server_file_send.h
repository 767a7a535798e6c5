#pragma once

// Writes a FileAnswer on a connection from its io_context's thread without
// ever blocking that thread: what the socket cannot take now waits until it
// is writable again.

#include <boost/asio/ip/tcp.hpp>
#include <boost/system/error_code.hpp>
#include <functional>
#include <memory>

#include "web_server_file_answer.h"

namespace quillon::web {

// Calls `done` on the socket's thread once all of `answer` is written, or with
// the error that ended it; `progress` each time the socket took some of it.
// The socket must be in non-blocking mode and outlive the call.
void AsyncSendFile(boost::asio::ip::tcp::socket& socket, std::shared_ptr<FileAnswer> answer,
                   std::function<void()> progress,
                   std::function<void(boost::system::error_code)> done);

}  // namespace quillon::web
