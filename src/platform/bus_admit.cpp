// The calls of the connection's clients under their limits: started when read, parked until
// their turn, or refused; and the clients that leave the bus.
#include <string>

#include "platform/bus_connection.hpp"
#include "platform/bus_messages.hpp"
#include "platform/logging.hpp"

namespace kinroll::platform {

namespace {

// The empty arg2, the new owner, makes the bus send only the signals for names that have lost
// their owner.
constexpr const char* kGoneRule =
    "type='signal',sender='org.freedesktop.DBus',path='/org/freedesktop/DBus',"
    "interface='org.freedesktop.DBus',member='NameOwnerChanged',arg2=''";

// The client's figure adds both bounds: with 4 running and 16 waiting allowed, the text says 20.
std::string refusal_text(const CallLimits& limits, CallAdmission::Verdict verdict) {
  if (verdict == CallAdmission::Verdict::RefuseClient) {
    return "too many calls unanswered: this client may have " +
           std::to_string(limits.client_running + limits.client_waiting) +
           " calls waiting for their replies at a time; read the replies to earlier calls "
           "before sending more";
  }
  return "too many calls unanswered: " + std::to_string(limits.total_waiting) +
         " calls of all clients are waiting for their turn; try again once earlier calls are "
         "answered";
}

}  // namespace

void BusConnection::limit_calls(CallLimits limits) {
  sd_bus_slot* slot = nullptr;
  // The handler gets `this` and uses admission_ unchecked. It runs only when the bus is processed,
  // by which time admission_ is set; the slot kept in gone_match_ holds the match in place.
  check_bus(sd_bus_add_match(bus_.get(), &slot, kGoneRule, &BusConnection::on_client_gone, this));
  gone_match_ = SlotPtr::adopt(slot);
  admission_ = std::make_unique<CallAdmission>(std::move(limits));
}

// Without limits the call starts at once under an empty client name. Otherwise the queue stores
// the address of `body`, which must stay valid until the call has had its turn.
void BusConnection::admit(const MethodBody& body, MessagePtr call) {
  if (!admission_) return spawn_call(body, std::move(call), {});
  const char* sender = sd_bus_message_get_sender(call.get());
  std::string client = sender ? sender : "";
  // Asked before arrive(), which sets the mark itself; asked afterwards, the first refusal could
  // look like a repeat and go unlogged.
  const bool refused_before = admission_->refused_before(client);
  // `call` is copied into the queue entry, not moved, because the Run and refusal branches still
  // need it.
  const auto verdict = admission_->arrive(client, {&body, call});
  switch (verdict) {
    case CallAdmission::Verdict::Run:
      try {
        spawn_call(body, std::move(call), client);
      } catch (...) {
        // arrive() has already counted the call as running; without this the client would lose one
        // of its places for good.
        admission_->finished(client);
        throw;
      }
      return;
    case CallAdmission::Verdict::Wait:
      return;
    case CallAdmission::Verdict::RefuseClient:
    case CallAdmission::Verdict::RefuseAll:
      // Warns once per spell of refusals, so a client that keeps sending does not fill the log.
      if (!refused_before) {
        logger(kLogMain)->warn("D-Bus client {} is refused calls: {}", client,
                               refusal_text(admission_->limits(), verdict));
      }
      refuse(call.get(), client, verdict);
  }
}

void BusConnection::refuse(sd_bus_message* call, const std::string& client,
                           CallAdmission::Verdict verdict) {
  const auto text = refusal_text(admission_->limits(), verdict);
  MessagePtr reply;
  try {
    reply = new_error_reply(call, admission_->limits().refusal_error.c_str(), text);
  } catch (const std::exception& failure) {
    logger(kLogMain)->debug("D-Bus refusal not built: {}", failure.what());
  }
  // A refusal that was sent counts against the reply budget too, at 256 bytes plus its text, so a
  // client that leaves its refusals unread holds back its own waiting calls.
  if (send_reply(call, reply)) admission_->replied(client, kReplyOverheadBytes + text.size());
}

// The reply is counted before the call ends and before waiting calls are looked at, so that they
// are judged with its bytes included. A size of zero means there is no reply to count.
void BusConnection::call_finished(const std::string& client, std::uint64_t reply_bytes) {
  if (reply_bytes > 0) admission_->replied(client, reply_bytes);
  admission_->finished(client);
  admit_waiting();
}

void BusConnection::admit_waiting() {
  std::uint64_t queued = 0;
  // Written replies are taken off first, since the room they free may let calls start below. If
  // the query fails, the old counts stay and calls wait longer.
  if (sd_bus_get_n_queued_write(bus_.get(), &queued) >= 0) admission_->write_queue_holds(queued);
  // next() has already counted the call as running, so each pass either starts it or gives the
  // place back; the loop ends when no waiting call may start.
  while (auto next = admission_->next()) {
    try {
      spawn_call(*next->call.body, std::move(next->call.message), next->client);
    } catch (const std::exception& failure) {
      // Out of memory: the call is lost, its caller times out.
      admission_->finished(next->client);
      logger(kLogMain)->warn("D-Bus call of {} not started: {}", next->client, failure.what());
    }
  }
}

int BusConnection::on_client_gone(sd_bus_message* message, void* userdata,
                                  sd_bus_error* /*error*/) {
  auto& self = *static_cast<BusConnection*>(userdata);
  const char* name = nullptr;
  const char* old_owner = nullptr;
  const char* new_owner = nullptr;
  if (sd_bus_message_read(message, "sss", &name, &old_owner, &new_owner) < 0) return 0;
  // Only unique names stand for clients; a well-known name that loses its owner does not.
  if (name[0] != ':' || new_owner[0] != '\0') return 0;
  // Calls of this client that already run keep their places until call_finished(), and its
  // unwritten replies stay counted.
  const auto dropped = self.admission_->gone(name);
  if (dropped > 0) {
    logger(kLogMain)->debug("D-Bus client {} left; {} of its calls dropped before they started",
                            name, dropped);
  }
  // Others may start in their place.
  self.admit_waiting();
  return 0;
}

}  // namespace kinroll::platform
