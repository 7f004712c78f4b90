#pragma once
// The body of an answer as pieces of a few shared texts, sent one piece after another: the
// parts of a long answer written side by side are never joined into one string, and a block
// an answer names several times is held once however often it is sent.

#include <boost/asio/buffer.hpp>
#include <boost/beast/core/error.hpp>
#include <boost/beast/http/message.hpp>
#include <boost/optional/optional.hpp>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace kinroll::carddav {

class AnswerText {
 public:
  using Shared = std::shared_ptr<const std::string>;

  AnswerText() = default;
  explicit AnswerText(std::string text) { append(std::move(text)); }

  // Appends all of `text`, which this answer then holds.
  void append(std::string text);
  // Keeps `text` for as long as this answer, so that pieces of it may be appended.
  void hold(Shared text);
  // Appends a piece of a text this answer holds.
  void append_held(std::string_view piece);

  // The bytes sent.
  std::size_t size() const noexcept { return size_; }
  bool empty() const noexcept { return size_ == 0; }
  // The room its texts take in memory: each text once, however many of its pieces are sent.
  std::size_t held() const noexcept { return held_; }
  void clear() noexcept;

  std::span<const boost::asio::const_buffer> pieces() const noexcept { return pieces_; }
  // Every piece in one string, for tests and tools.
  std::string joined() const;

 private:
  std::vector<Shared> texts_;
  std::vector<boost::asio::const_buffer> pieces_;
  std::size_t size_ = 0;
  std::size_t held_ = 0;
};

// A Beast body of AnswerText, written a few pieces at a time (as many as one send takes).
struct AnswerBody {
  using value_type = AnswerText;

  static std::uint64_t size(const value_type& body) noexcept { return body.size(); }

  class writer {
   public:
    using const_buffers_type = std::span<const boost::asio::const_buffer>;

    template <bool isRequest, class Fields>
    writer(const boost::beast::http::header<isRequest, Fields>&, const value_type& body)
        : pieces_(body.pieces()) {}

    void init(boost::beast::error_code& ec) { ec = {}; }

    boost::optional<std::pair<const_buffers_type, bool>> get(boost::beast::error_code& ec) {
      ec = {};
      if (next_ == pieces_.size()) return boost::none;
      const auto count = std::min(kPiecesPerSend, pieces_.size() - next_);
      const auto batch = pieces_.subspan(next_, count);
      next_ += count;
      return std::make_pair(batch, next_ < pieces_.size());
    }

   private:
    // Asio gathers at most this many buffers in one send.
    static constexpr std::size_t kPiecesPerSend = 64;
    std::span<const boost::asio::const_buffer> pieces_;
    std::size_t next_ = 0;
  };
};

}  // namespace kinroll::carddav
