#pragma once
// The daemon's long-running body: brings the services up in order and serves them.

#include <boost/asio/awaitable.hpp>
#include <string>

#include "db/contact_store.hpp"
#include "main/app_paths.hpp"
#include "platform/executors.hpp"

namespace kinroll {

// Returns only with an error (thrown), from one of its fatal steps.
boost::asio::awaitable<void> run_services(platform::Executors& executors, db::StoreHandle store,
                                          std::string token, AppPaths paths);

}  // namespace kinroll
