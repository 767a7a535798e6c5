#pragma once

// Answering one request from the files under the root: a request in, an
// answer out, with no socket in between.

#include <boost/beast/http/empty_body.hpp>
#include <boost/beast/http/message.hpp>
#include <boost/beast/http/string_body.hpp>
#include <memory>
#include <variant>

#include "web_server_cache.h"
#include "web_server_file_answer.h"
#include "web_server_path.h"

namespace quillon::web {

namespace http = boost::beast::http;

using Request = http::request<http::string_body>;

// A message for Beast to write, a file's bytes after their header, or a kept
// file whose ready header and body go out as they are.
using Answer = std::variant<http::response<http::string_body>, http::response<http::empty_body>,
                            FileAnswer, std::shared_ptr<const CachedFile>>;

// The answer to `req` from the files under `root`; small files are kept in,
// and served from, this thread's `cache`.
Answer HandleRequest(const Request& req, RootDir& root, FileCache& cache);

// The answer to a request that cannot be parsed: its framing is unknown, so
// the connection ends after it.
http::response<http::string_body> BadRequestAnswer();

}  // namespace quillon::web
