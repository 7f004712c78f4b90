#pragma once
// The daemon's long-running body: brings the services up in order and serves them.

#include <boost/asio/awaitable.hpp>
#include <string>

#include "db/contact_store.hpp"
#include "main/app_paths.hpp"
#include "phone/phone_region.hpp"
#include "platform/executors.hpp"
#include "platform/unique_fd.hpp"

namespace kinroll {

// Serves until a termination signal read from `signals` (see block_termination_signals) or the
// loss of the session bus; then stops taking calls and connections, lets the answers in progress
// finish (for kShutdownGrace at most) and returns. Throws from one of its fatal steps.
// `phone_region` is the region `store` was given, reported on the bus.
boost::asio::awaitable<void> run_services(platform::Executors& executors, db::StoreHandle store,
                                          std::string token, AppPaths paths,
                                          phone::RegionChoice phone_region,
                                          platform::UniqueFd signals);

}  // namespace kinroll
