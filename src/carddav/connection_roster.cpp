/*
 * Keeps each open connection as a list entry and closes the oldest unauthenticated ones when room
 * runs short. An entry starts in waiting_ and moves to others_ once authenticated or shed;
 * splicing keeps the ticket's iterator valid until its destructor erases the entry. One mutex
 * guards both lists and the count, while closers run after it is released.
 */
#include "carddav/connection_roster.hpp"

#include <algorithm>
#include <utility>
#include <vector>

namespace kinroll::carddav {

std::size_t connections_allowed(std::size_t limit) {
  // Dividing first cannot overflow and rounds down: 1023 gives 255 * 3 = 765.
  return std::min(kMaxConnections, limit / 4 * 3);
}

std::shared_ptr<ConnectionRoster> ConnectionRoster::create(std::size_t allowed) {
  return std::shared_ptr<ConnectionRoster>(new ConnectionRoster(allowed));
}

ConnectionRoster::Ticket::Ticket(std::shared_ptr<ConnectionRoster> roster, Entries::iterator entry)
    : roster_(std::move(roster)), entry_(entry) {}

ConnectionRoster::Ticket::~Ticket() {
  // A moved-from ticket has no roster, so only the last holder erases the entry.
  if (!roster_) return;
  Shed dropped;
  std::lock_guard lock(roster_->mutex_);
  // Destroyed after the lock is let go: the closer may hold what it closes.
  dropped = std::move(entry_->shed);
  switch (entry_->standing) {
    case Standing::Waiting:
      roster_->waiting_.erase(entry_);
      break;
    case Standing::Authenticated:
      --roster_->authenticated_;
      roster_->others_.erase(entry_);
      break;
    case Standing::Shed:
      roster_->others_.erase(entry_);
      break;
  }
}

void ConnectionRoster::Ticket::authenticated() {
  if (!roster_) return;
  std::lock_guard lock(roster_->mutex_);
  // A shed entry has already left waiting_, and a repeated call must not count twice.
  if (entry_->standing != Standing::Waiting) return;
  entry_->standing = Standing::Authenticated;
  ++roster_->authenticated_;
  roster_->others_.splice(roster_->others_.end(), roster_->waiting_, entry_);
}

// The caller holds mutex_ and has checked that waiting_ is not empty.
ConnectionRoster::Shed ConnectionRoster::take_oldest() {
  const auto oldest = waiting_.begin();
  oldest->standing = Standing::Shed;
  Shed shed = std::move(oldest->shed);
  others_.splice(others_.end(), waiting_, oldest);
  return shed;
}

ConnectionRoster::Ticket ConnectionRoster::enter(Shed shed) {
  std::vector<Shed> shedding;
  Entries::iterator entry;
  {
    std::lock_guard lock(mutex_);
    waiting_.push_back(Entry{Standing::Waiting, std::move(shed)});
    entry = std::prev(waiting_.end());
    // The newcomer is last, so stopping at one spares it, even above the limit. With 3 allowed, 2
    // authenticated and 2 waiting, one is shed.
    while (waiting_.size() + authenticated_ > allowed_ && waiting_.size() > 1) {
      shedding.push_back(take_oldest());
    }
  }
  for (const auto& close : shedding) close();
  return Ticket(shared_from_this(), entry);
}

bool ConnectionRoster::shed_oldest() {
  Shed shed;
  {
    std::lock_guard lock(mutex_);
    if (waiting_.empty()) return false;
    shed = take_oldest();
  }
  shed();
  return true;
}

}  // namespace kinroll::carddav
