// Requests to the local server as they come off a connection: Beast's parser
// with the server's limits, then the server's answer from the served root,
// for each request the bytes hold in turn (a kept-alive connection).

#include <sys/stat.h>

#include <boost/asio/buffer.hpp>
#include <boost/beast/http/parser.hpp>
#include <boost/beast/http/string_body.hpp>
#include <cstddef>
#include <cstdint>
#include <ctime>
#include <memory>
#include <optional>
#include <variant>

#include "fuzz_support.h"
#include "web_root.h"
#include "web_server_request.h"

namespace {

namespace beast = boost::beast;
namespace http = beast::http;
using merolin::fuzz::Require;
using namespace quillon::web;

// The server's own limit on a request body.
constexpr std::uint64_t kRequestBodyLimit = 64 * 1024;

// Ahead of every file's times, so the cache takes the files as settled.
std::time_t Later() { return std::time(nullptr) + 3600; }

struct AnswerCheck {
  void operator()(const http::response<http::string_body>& res) const {
    Require(res.result_int() >= 200 && res.result_int() < 600, "an answer has a status");
  }
  void operator()(const http::response<http::empty_body>& res) const {
    Require(res.result_int() >= 200 && res.result_int() < 600, "an answer has a status");
  }
  void operator()(const FileAnswer& answer) const {
    struct stat st {};
    Require(answer.file.valid() && ::fstat(answer.file.get(), &st) == 0,
            "a file answer holds its file open");
    Require(answer.offset <= static_cast<std::uint64_t>(st.st_size) &&
                answer.length <= static_cast<std::uint64_t>(st.st_size) - answer.offset,
            "a file answer sends bytes of its file");
    Require(!answer.header.empty(), "a file answer has a header");
  }
  void operator()(const std::shared_ptr<const CachedFile>& file) const {
    Require(file && !file->header.empty(), "a kept file has its header");
  }
};

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  merolin::fuzz::WebRoot();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static RootDir root(merolin::fuzz::WebRoot().string() + "/");
  FileCache cache(&Later);
  boost::asio::const_buffer rest(data, size);
  while (rest.size() > 0) {
    std::optional<http::request_parser<http::string_body>> parser;
    parser.emplace();
    parser->body_limit(kRequestBodyLimit);
    beast::error_code ec;
    while (!ec && !parser->is_done() && rest.size() > 0) {
      const std::size_t used = parser->put(rest, ec);
      if (used == 0 && !ec) break;
      rest += used;
    }
    if (ec == http::error::need_more) ec = {};
    if (!ec && !parser->is_done()) parser->put_eof(ec);
    if (ec || !parser->is_done()) {
      BadRequestAnswer();
      return 0;
    }
    std::visit(AnswerCheck{}, HandleRequest(parser->get(), root, cache));
    // The server reads nothing more after an answer that ends the connection.
    if (!parser->get().keep_alive()) break;
  }
  return 0;
}
