/*
 * Collects an answer as buffers pointing into shared texts that it keeps alive, so the bytes are
 * copied together only by joined(). size_ counts the bytes to send, held_ the capacity of the
 * texts kept.
 */
#include "carddav/answer_text.hpp"

namespace kinroll::carddav {

void AnswerText::append(std::string text) {
  if (text.empty()) return;
  // Moved to its final place before a piece points into it, since a short string's characters lie
  // inside the string object itself.
  auto held = std::make_shared<const std::string>(std::move(text));
  append_held(*held);
  hold(std::move(held));
}

void AnswerText::hold(Shared text) {
  held_ += text->capacity();
  texts_.push_back(std::move(text));
}

void AnswerText::append_held(std::string_view piece) {
  if (piece.empty()) return;
  size_ += piece.size();
  // Pieces that follow each other in one text are sent as one.
  if (!pieces_.empty()) {
    auto& last = pieces_.back();
    if (static_cast<const char*>(last.data()) + last.size() == piece.data()) {
      last = boost::asio::const_buffer(last.data(), last.size() + piece.size());
      return;
    }
  }
  pieces_.emplace_back(piece.data(), piece.size());
}

void AnswerText::clear() noexcept {
  texts_.clear();
  pieces_.clear();
  size_ = 0;
  held_ = 0;
}

std::string AnswerText::joined() const {
  std::string out;
  out.reserve(size_);
  for (const auto& piece : pieces_)
    out.append(static_cast<const char*>(piece.data()), piece.size());
  return out;
}

}  // namespace kinroll::carddav
