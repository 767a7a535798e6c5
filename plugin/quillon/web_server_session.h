#pragma once

// The connections of the file server: each lives on one worker thread's
// io_context, reads requests, writes their answers, and is closed when it has
// waited too long.

#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/steady_timer.hpp>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <list>
#include <string>

#include "web_server_cache.h"
#include "web_server_path.h"

namespace quillon::web {

class Session;

// The per-thread state: every connection lives on one thread's io_context, so
// nothing here needs a lock.
struct Worker {
  explicit Worker(const std::string& root) : root_dir(root) {}

  // Closes the connections that have waited too long, then looks again later.
  void StartSweep();
  void Sweep();
  // Closes up to `count` of the connections waiting longest for a request;
  // how many it closed.
  size_t CloseIdlest(size_t count);

  RootDir root_dir;
  FileCache cache;
  // The open connections of this thread, in the order their last wait for a
  // request began, and the seconds its clock has ticked; each connection notes
  // the tick its pending read or write began at.
  std::list<Session*> sessions;
  int64_t tick = 0;
  // Declared after the members above so it goes before them: the sessions it
  // owns use them.
  boost::asio::io_context ioc{1};
  boost::asio::executor_work_guard<boost::asio::io_context::executor_type> work{ioc.get_executor()};
  boost::asio::steady_timer sweep_timer{ioc};
  std::chrono::steady_clock::time_point started = std::chrono::steady_clock::now();
};

// Serves the accepted `socket` on `worker`'s thread until either side ends it.
void StartSession(boost::asio::ip::tcp::socket&& socket, Worker& worker);

}  // namespace quillon::web
