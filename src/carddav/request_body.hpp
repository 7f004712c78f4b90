/*
 * Lets Beast's parser collect a message body in a std::string. The parser calls init once with the
 * Content-Length if there is one, put for the pieces of body that arrive, and finish at the end.
 * Each reports through ec, and the text gathers in the message's own string, which the reader
 * holds by reference. Sending is left to Beast's string_body writer.
 */
#pragma once
// The body of a CardDAV request: a string, whose memory running out fails the request with
// std::errc::not_enough_memory instead of throwing. The parser fills it from inside the read
// operation, where an exception would end the process.

#include <boost/asio/buffer.hpp>
#include <boost/beast/core/buffers_range.hpp>
#include <boost/beast/http/error.hpp>
#include <boost/beast/http/message.hpp>
#include <boost/beast/http/string_body.hpp>
#include <boost/optional/optional.hpp>
#include <boost/system/error_code.hpp>
#include <cstdint>
#include <cstring>
#include <new>
#include <string>
#include <system_error>

namespace kinroll::carddav {

struct RequestBody {
  using value_type = std::string;

  static std::uint64_t size(const value_type& body) { return body.size(); }

  class reader {
   public:
    template <bool isRequest, class Fields>
    reader(boost::beast::http::header<isRequest, Fields>&, value_type& body) : body_(body) {}

    void init(const boost::optional<std::uint64_t>& length, boost::system::error_code& ec) {
      ec = {};
      if (!length) return;
      // reserve throws std::length_error above max_size, which the catch below does not take, so
      // such a length is turned away first.
      if (*length > body_.max_size()) {
        ec = boost::beast::http::error::buffer_overflow;
        return;
      }
      try {
        body_.reserve(static_cast<std::size_t>(*length));
      } catch (const std::bad_alloc&) {
        ec = boost::system::errc::make_error_code(boost::system::errc::not_enough_memory);
      }
    }

    template <class ConstBufferSequence>
    std::size_t put(const ConstBufferSequence& buffers, boost::system::error_code& ec) {
      const auto extra = boost::asio::buffer_size(buffers);
      const auto size = body_.size();
      // Written as a subtraction because size + extra could wrap around, while size is at most
      // max_size.
      if (extra > body_.max_size() - size) {
        ec = boost::beast::http::error::buffer_overflow;
        return 0;
      }
      try {
        body_.resize(size + extra);
      } catch (const std::bad_alloc&) {
        ec = boost::system::errc::make_error_code(boost::system::errc::not_enough_memory);
        return 0;
      }
      ec = {};
      // Taken after the resize, which may move the storage. With 10 bytes held and buffers of 4
      // and 6, the copies start at offsets 10 and 14.
      char* into = body_.data() + size;
      for (const auto buffer : boost::beast::buffers_range_ref(buffers)) {
        std::memcpy(into, buffer.data(), buffer.size());
        into += buffer.size();
      }
      return extra;
    }

    void finish(boost::system::error_code& ec) { ec = {}; }

   private:
    value_type& body_;
  };

  using writer = boost::beast::http::string_body::writer;
};

}  // namespace kinroll::carddav
