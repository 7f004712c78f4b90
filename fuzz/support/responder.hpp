#pragma once
// The CardDAV server's respond() run to completion on the calling thread, against the
// fixture's address book.

#include <optional>
#include <string>

#include "carddav/http_types.hpp"

namespace kinroll::fuzz {

class Responder {
 public:
  // `writable`: the book takes PUT and DELETE.
  explicit Responder(bool writable = false) : writable_(writable) {}

  // Store jobs go to a pool of no threads of its own, which this thread runs for the one
  // request: the code is the server's, but without the hops between threads that, on a busy
  // machine, took far longer than the request.
  carddav::Response operator()(const carddav::Request& request) const;

 private:
  bool writable_;
  const std::optional<std::string> no_body_error_;
};

}  // namespace kinroll::fuzz
