#pragma once

#include <boost/asio/buffer.hpp>
#include <boost/beast/core/file.hpp>
#include <boost/beast/http/error.hpp>
#include <boost/beast/http/message.hpp>
#include <boost/optional.hpp>
#include <cstddef>
#include <cstdint>
#include <utility>

namespace quillon::web {

// A body of one byte range of an open file. file_body always sends through to
// the end of the file, which a "bytes=N-M" answer must not.
struct RangeFileBody {
  struct value_type {
    boost::beast::file file;
    uint64_t offset = 0;
    uint64_t length = 0;
  };

  static uint64_t size(const value_type& body) { return body.length; }

  class writer {
   public:
    using const_buffers_type = boost::asio::const_buffer;

    template <bool is_request, class Fields>
    writer(boost::beast::http::header<is_request, Fields>&, value_type& body)
        : body_(body), remain_(body.length) {}

    void init(boost::beast::error_code& ec) { body_.file.seek(body_.offset, ec); }

    boost::optional<std::pair<const_buffers_type, bool>> get(boost::beast::error_code& ec) {
      const size_t amount = remain_ > sizeof buf_ ? sizeof buf_ : static_cast<size_t>(remain_);
      if (amount == 0) {
        ec = {};
        return boost::none;
      }
      const size_t got = body_.file.read(buf_, amount, ec);
      if (ec) return boost::none;
      if (got == 0) {  // the file shrank under us
        ec = boost::beast::http::error::short_read;
        return boost::none;
      }
      remain_ -= got;
      return {{const_buffers_type{buf_, got}, remain_ > 0}};
    }

   private:
    value_type& body_;
    uint64_t remain_;
    char buf_[16 * 1024];
  };
};

}  // namespace quillon::web
