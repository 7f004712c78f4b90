/*
 * Lifts the process's soft descriptor limit to its hard limit through getrlimit and setrlimit;
 * each way out leaves one debug record and none reports failure to the caller.
 */
#include "main/descriptor_limit.hpp"

#include <sys/resource.h>

#include <cerrno>
#include <string>
#include <system_error>

#include "platform/logging.hpp"

namespace kinroll {

namespace {

std::string limit_text(rlim_t limit) {
  // RLIM_INFINITY is a special value that would otherwise print as a meaningless huge number.
  return limit == RLIM_INFINITY ? std::string("unlimited") : std::to_string(limit);
}

}  // namespace

void raise_descriptor_limit() {
  const auto log = platform::logger(platform::kLogMain);
  rlimit limit{};
  if (getrlimit(RLIMIT_NOFILE, &limit) != 0) {
    log->debug("reading the descriptor limit failed: {}", std::system_category().message(errno));
    return;
  }
  if (limit.rlim_cur == limit.rlim_max) {
    log->debug("descriptor limit: {}", limit_text(limit.rlim_cur));
    return;
  }
  const auto was = limit.rlim_cur;
  // Raising the soft limit as far as the hard one needs no privilege; rlim_max stays as read.
  limit.rlim_cur = limit.rlim_max;
  if (setrlimit(RLIMIT_NOFILE, &limit) != 0) {
    log->debug("raising the descriptor limit from {} to {} failed: {}", limit_text(was),
               limit_text(limit.rlim_max), std::system_category().message(errno));
    return;
  }
  log->debug("descriptor limit raised from {} to {}", limit_text(was), limit_text(limit.rlim_max));
}

}  // namespace kinroll
