/*
 * Counts the calls and unwritten reply bytes of each client and of all together, and decides which
 * call may start. arrive() starts, queues or refuses a call; finished() and write_queue_holds()
 * free room, and next() then hands out waiting calls round-robin. The totals equal the sums over
 * the clients, and a client stands in turns_ exactly once while it has calls waiting. Nothing here
 * locks, so the calls must not overlap.
 */
#include "platform/bus_admission.hpp"

#include <algorithm>
#include <utility>

namespace kinroll::platform {

CallAdmission::CallAdmission(CallLimits limits) : limits_(std::move(limits)) {}

// The byte budgets are checked before a call starts, not against the reply it will produce, so
// they can be overshot: with a budget of 100 and 99 bytes held, another call still starts.
bool CallAdmission::may_run(const Client& client) const noexcept {
  return client.running < limits_.client_running && running_ < limits_.total_running &&
         client.reply_bytes < limits_.client_reply_bytes &&
         reply_bytes_ < limits_.total_reply_bytes;
}

CallAdmission::Verdict CallAdmission::arrive(const std::string& client, WaitingCall call) {
  auto found = clients_.try_emplace(client).first;
  auto& state = found->second;
  // A call never overtakes the waiting calls of its own client.
  if (state.waiting.empty() && may_run(state)) {
    ++state.running;
    ++running_;
    return Verdict::Run;
  }
  Verdict refusal = Verdict::Wait;
  // The client's own bound is tested first, so RefuseClient is the verdict when both queues are
  // full.
  if (state.waiting.size() >= limits_.client_waiting) {
    refusal = Verdict::RefuseClient;
  } else if (waiting_ >= limits_.total_waiting) {
    refusal = Verdict::RefuseAll;
  }
  if (refusal != Verdict::Wait) {
    state.refused = true;
    forget_if_idle(found);
    return refusal;
  }
  // Only the first waiting call adds the client to the turns; a second entry would give it two
  // turns a round.
  if (state.waiting.empty()) turns_.push_back(client);
  state.waiting.push_back(std::move(call));
  ++waiting_;
  return Verdict::Wait;
}

void CallAdmission::finished(const std::string& client) {
  const auto found = clients_.find(client);
  // An unmatched call is ignored, which keeps the unsigned counters from wrapping below zero.
  if (found == clients_.end() || found->second.running == 0) return;
  --found->second.running;
  --running_;
  forget_if_idle(found);
}

void CallAdmission::replied(const std::string& client, std::uint64_t bytes) {
  // Creates the entry if the client was forgotten, as after a refusal that left it idle.
  auto& state = clients_[client];
  state.reply_bytes += bytes;
  reply_bytes_ += bytes;
  held_.push_back({client, bytes});
}

void CallAdmission::write_queue_holds(std::uint64_t queued) {
  // With five replies held and three messages queued, the two oldest replies count as written.
  while (held_.size() > queued) {
    const Held written = std::move(held_.front());
    held_.pop_front();
    reply_bytes_ -= written.bytes;
    // Held bytes keep their client known.
    const auto found = clients_.find(written.client);
    found->second.reply_bytes -= written.bytes;
    forget_if_idle(found);
  }
}

std::size_t CallAdmission::gone(const std::string& client) {
  const auto found = clients_.find(client);
  if (found == clients_.end()) return 0;
  const std::size_t dropped = found->second.waiting.size();
  if (dropped > 0) {
    waiting_ -= dropped;
    found->second.waiting.clear();
    // The find cannot miss, since a client with waiting calls is in turns_.
    turns_.erase(std::find(turns_.begin(), turns_.end(), client));
  }
  forget_if_idle(found);
  return dropped;
}

std::optional<CallAdmission::Next> CallAdmission::next() {
  // A blocked client goes to the back and the size stays the same, so each client is tried once
  // and a fruitless round leaves the order unchanged.
  for (std::size_t tried = 0; tried < turns_.size(); ++tried) {
    std::string client = std::move(turns_.front());
    turns_.pop_front();
    auto& state = clients_[client];
    if (!may_run(state)) {
      turns_.push_back(std::move(client));
      continue;
    }
    WaitingCall call = std::move(state.waiting.front());
    state.waiting.pop_front();
    --waiting_;
    ++state.running;
    ++running_;
    // Its next call waits behind those of the other clients.
    if (!state.waiting.empty()) turns_.push_back(client);
    return Next{std::move(client), std::move(call)};
  }
  return std::nullopt;
}

bool CallAdmission::refused_before(const std::string& client) const {
  const auto found = clients_.find(client);
  return found != clients_.end() && found->second.refused;
}

// May erase the entry, and its refused mark with it, so callers must not use the iterator or
// references into it afterwards.
void CallAdmission::forget_if_idle(std::map<std::string, Client>::iterator client) {
  const auto& state = client->second;
  if (state.running == 0 && state.waiting.empty() && state.reply_bytes == 0) {
    clients_.erase(client);
  }
}

}  // namespace kinroll::platform
