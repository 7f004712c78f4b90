/*
 * Runs one request's coroutine on a pool without threads, driven by the calling thread until the
 * completion handler has stored the answer or the exception and stopped the pool.
 */
#include "responder.hpp"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/thread_pool.hpp>
#include <exception>

#include "carddav/handler.hpp"
#include "fixture_address_book.hpp"

namespace kinroll::fuzz {

carddav::Response Responder::operator()(const carddav::Request& request) const {
  namespace asio = boost::asio;
  asio::thread_pool pool(0);
  carddav::CardDavState state{std::string(kFixtureToken), fixture_address_book().store(), pool,
                              nullptr};
  state.writable = writable_;
  carddav::Response response;
  std::exception_ptr failure;
  asio::co_spawn(pool, carddav::respond(request, no_body_error_, state),
                 [&](std::exception_ptr error, carddav::Response answer) {
                   failure = error;
                   response = std::move(answer);
                   // The pool counts work of its own, so without this stop attach() would not
                   // return.
                   pool.stop();
                 });
  pool.attach();
  if (failure) std::rethrow_exception(failure);
  return response;
}

}  // namespace kinroll::fuzz
