#pragma once
// The daemon's own limit on open descriptors.

namespace kinroll {

// Raises the soft limit on open descriptors to the hard one, so that connections only run
// into what the system allows (a session manager's default soft limit is often 1,024). Logged
// at debug level; a failure only leaves the limit as it was.
void raise_descriptor_limit();

}  // namespace kinroll
