#include "main/run_services.hpp"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <chrono>
#include <memory>

#include "carddav/carddav_state.hpp"
#include "carddav/listener.hpp"
#include "carddav/server.hpp"
#include "db/normalized_phones.hpp"
#include "db/schema.hpp"
#include "dbus/change_signals.hpp"
#include "dbus/contacts_service.hpp"
#include "dbus/names.hpp"
#include "eds_push/eds_credentials.hpp"
#include "eds_push/eds_pusher.hpp"
#include "eds_register/eds_register.hpp"
#include "main/shutdown.hpp"
#include "main/test_hooks.hpp"
#include "platform/bus_connection.hpp"
#include "platform/bus_error.hpp"
#include "platform/bus_open.hpp"
#include "platform/error_chain.hpp"
#include "platform/logging.hpp"
#include "platform/path_text.hpp"
#include "platform/wakeup.hpp"
#include "platform/work_count.hpp"
#include "secret/secret_store.hpp"

namespace kinroll {

namespace asio = boost::asio;

namespace {

// How often the shutdown looks whether the answers in progress have finished.
constexpr std::chrono::milliseconds kFinishedPoll{10};

// A session-bus connection whose loss ends the service: sd-bus does not connect again, and a bus
// that went away means the session is over.
std::shared_ptr<platform::BusConnection> open_session_bus(
    platform::Executors& executors, const std::shared_ptr<ShutdownRequest>& shutdown) {
  auto connection =
      platform::BusConnection::create(executors.shared().get_executor(), platform::open_user_bus());
  connection->on_lost([shutdown] { shutdown->request("session bus connection lost"); });
  return connection;
}

// The connection that owns org.quorvel.Contacts1, with the service exported before the name
// is requested so that the name never appears without its object.
std::shared_ptr<platform::BusConnection> register_service(
    platform::Executors& executors, const std::shared_ptr<dbus::ContactsService>& service,
    const std::shared_ptr<ShutdownRequest>& shutdown,
    const std::shared_ptr<platform::WorkCount>& answering) {
  return platform::with_context("registering D-Bus service", [&] {
    auto connection = open_session_bus(executors, shutdown);
    connection->count_calls_in(answering);
    service->export_on(*connection);
    connection->request_name(dbus::kBusName);
    connection->start();
    return connection;
  });
}

// The next start binds this port again, so that EDS (whose source files keep it while the
// daemon is down) finds this daemon there and no other listener. Without it the next start
// only binds another port.
void remember_port(const AppPaths& paths, std::uint16_t port) {
  try {
    carddav::remember_port(paths.last_port_file, port);
  } catch (...) {
    platform::logger(platform::kLogMain)
        ->warn("Remembering the CardDAV port in {} failed: {}",
               platform::display_path(paths.last_port_file),
               platform::chain_one_line(std::current_exception()));
  }
}

// EDS source files carrying the port just published; a failure only costs the desktop its
// automatic set-up.
void register_sources(const AppPaths& paths, std::uint16_t port) {
  auto log = platform::logger(platform::kLogMain);
  try {
    const auto registration = eds_register::register_eds_sources(paths, port);
    for (const auto& path : registration.written) {
      log->info("EDS source written: {}", platform::display_path(path));
    }
    for (const auto& path : registration.unchanged) {
      log->debug("EDS source unchanged: {}", platform::display_path(path));
    }
  } catch (...) {
    log->warn("EDS auto-registration failed: {}",
              platform::chain_one_line(std::current_exception()));
  }
}

// The keyring copy of the token; without it EDS asks the user for the password.
asio::awaitable<void> store_token_in_keyring(const std::shared_ptr<platform::BusConnection>& bus,
                                             const std::string& token, const AppPaths& paths) {
  auto log = platform::logger(platform::kLogMain);
  auto storing =
      asio::co_spawn(bus->strand(),
                     secret::store_token(*bus, secret::kTokenSchema, secret::token_attributes(),
                                         secret::kTokenLabel, token),
                     asio::use_awaitable);
  try {
    co_await std::move(storing);
  } catch (...) {
    log->warn("Secret Service token storage failed: {}",
              platform::chain_one_line(std::current_exception()));
    log->warn("Falling back to file-only token at {}; EDS may prompt for it on first connect",
              platform::display_path(paths.token_path));
  }
}

// Phone rows stored before the daemon normalised their numbers get theirs, beside the service
// rather than before it.
void complete_normalized_phones_later(platform::Executors& executors,
                                      const db::StoreHandle& store) {
  asio::post(executors.blocking(), [store] {
    auto log = platform::logger(platform::kLogMain);
    try {
      const auto changed = db::complete_normalized_phones(*store);
      if (changed > 0) log->info("normalised numbers given to {} phone rows", changed);
    } catch (...) {
      log->warn("normalising the stored phone numbers failed: {}",
                platform::chain_one_line(std::current_exception()));
    }
  });
}

// Waits until nothing is being answered any more, or kShutdownGrace has passed.
asio::awaitable<void> let_answers_finish(const platform::WorkCount& answering) {
  asio::steady_timer tick(co_await asio::this_coro::executor);
  const auto deadline = std::chrono::steady_clock::now() + kShutdownGrace;
  while (answering.in_progress() > 0 && std::chrono::steady_clock::now() < deadline) {
    tick.expires_after(kFinishedPoll);
    co_await tick.async_wait(asio::use_awaitable);
  }
  if (const auto left = answering.in_progress(); left > 0) {
    platform::logger(platform::kLogMain)
        ->warn("{} answers not finished after {} s are cut off", left, kShutdownGrace.count());
  }
}

}  // namespace

asio::awaitable<void> run_services(platform::Executors& executors, db::StoreHandle store,
                                   std::string token, AppPaths paths,
                                   phone::RegionChoice phone_region, platform::UniqueFd signals) {
  auto log = platform::logger(platform::kLogMain);
  const auto shutdown = ShutdownRequest::create(co_await asio::this_coro::executor);
  asio::co_spawn(co_await asio::this_coro::executor,
                 forward_termination_signals(std::move(signals), shutdown), asio::detached);
  // D-Bus calls and CardDAV requests taken up and not yet answered.
  const auto answering = std::make_shared<platform::WorkCount>();

  // The connection for EDS refresh requests (and the keyring step); it owns no name.
  const auto eds_bus = platform::with_context("opening session bus for EDS push", [&] {
    auto connection = open_session_bus(executors, shutdown);
    connection->start();
    return connection;
  });

  const auto pusher = eds_push::EdsPusher::create(eds_bus, "quorvel-contacts");
  // Until EDS has been told to read the new token (below), a push would only make it
  // reconnect with the old one.
  pusher->hold_pushes();
  // One trimmer for the whole daemon, so that big D-Bus calls and big CardDAV answers close
  // together share one trim.
  const auto trimmer =
      platform::MemoryTrimmer::create(executors.blocking(), [store] { store->release_memory(); });
  // A write never waits for a checkpoint of the log, nor a checkpoint for the store jobs: they run
  // on a thread of their own.
  store->checkpoint_beside_writes(db::open_checkpointer(paths.db_path),
                                  [&pool = executors.checkpoints()](std::function<void()> job) {
                                    asio::post(pool, std::move(job));
                                  });
  auto service = std::make_shared<dbus::ContactsService>(store, executors.blocking(), trimmer,
                                                         pusher->handle(), std::move(phone_region));
  const auto connection = register_service(executors, service, shutdown, answering);
  log->info("D-Bus service registered: {} at {}", dbus::kBusName, dbus::kObjectPath);
  complete_normalized_phones_later(executors, store);

  auto listener =
      carddav::bind_carddav_listener(co_await asio::this_coro::executor, paths.port_file,
                                     carddav::read_remembered_port(paths.last_port_file));
  const auto port = listener.endpoint.port();
  remember_port(paths, port);

  register_sources(paths, port);
  auto keyring = store_token_in_keyring(eds_bus, token, paths);
  co_await std::move(keyring);
  // Start-up does not wait for EDS; pushes do.
  asio::co_spawn(eds_bus->strand(), eds_push::request_credentials(pusher, port), asio::detached);

  const auto address =
      listener.endpoint.address().to_string() + ":" + std::to_string(listener.endpoint.port());
  platform::logger(platform::kLogCardDav)
      ->info("CardDAV listening on http://{}/  (Basic user=quorvel)", address);

  const bool writable = !std::filesystem::exists(paths.read_only_marker);
  if (!writable) {
    log->info("CardDAV book is read-only ({} is present)",
              platform::display_path(paths.read_only_marker));
  }
  // A CardDAV write is announced as any other change: Changed on the bus, then the desktop is
  // asked to refresh.
  auto announce = [connection, push = pusher->handle()](std::int64_t contact_id,
                                                        std::string_view kind) {
    asio::post(connection->strand(), [connection, push, contact_id, kind = std::string(kind)] {
      try {
        dbus::emit_changed_signal(*connection, contact_id, kind);
      } catch (const platform::BusError& error) {
        platform::logger(platform::kLogCardDav)->warn("emit Changed signal: {}", error.what());
      }
      push();
    });
  };
  const auto limits = carddav_limits_with_test_hooks();
  auto state = std::make_shared<const carddav::CardDavState>(
      carddav::CardDavState{std::move(token),
                            std::move(store),
                            executors.blocking(),
                            trimmer,
                            {},
                            [pusher] { pusher->note_token_accepted(); },
                            &executors.answers(),
                            // One large answer at a time: it is read and written by every
                            // answer thread, on every reader.
                            carddav::AnswerBudget::create(carddav::AnswerBudget::kDefaultBytes, 1),
                            writable,
                            std::move(announce),
                            answering,
                            carddav::BodyBudget::create(limits.body_budget),
                            limits.bounds,
                            std::make_shared<carddav::ServedTags>()});
  // The accept loop ends when the listener is closed, once the shutdown is asked for; should it
  // end by itself, the daemon shuts down, as it could no longer be reached over CardDAV.
  const auto acceptor = std::make_shared<asio::ip::tcp::acceptor>(std::move(listener.acceptor));
  const auto accept_loop_ended = std::make_shared<platform::Wakeup>();
  // No co_await in the statement that builds the handler: GCC 12 mishandles the temporaries
  // of such statements.
  const auto main_executor = co_await asio::this_coro::executor;
  asio::co_spawn(
      main_executor,
      carddav::serve_carddav(acceptor, executors.shared().get_executor(), std::move(state)),
      [shutdown, accept_loop_ended](std::exception_ptr failure) {
        shutdown->request(failure
                              ? "the CardDAV server failed: " + platform::chain_one_line(failure)
                              : std::string("the CardDAV server ended"));
        accept_loop_ended->give();
      });
  auto requested = shutdown->requested();
  const auto reason = co_await std::move(requested);
  log->info("shutting down: {}", reason);
  boost::system::error_code ignored;
  acceptor->close(ignored);
  // Before this frame goes: the contexts are stopped once it has ended.
  auto accept_loop_ending = accept_loop_ended->wait();
  co_await std::move(accept_loop_ending);
  connection->stop_serving();
  auto finishing = let_answers_finish(*answering);
  co_await std::move(finishing);
  connection->close();
  eds_bus->close();
}

}  // namespace kinroll
