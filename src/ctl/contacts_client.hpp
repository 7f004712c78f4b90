#pragma once
// The D-Bus client calls of kinrollctl: synchronous calls to org.quorvel.Contacts1 on the
// user's session bus. The first call starts the daemon through bus activation.

#include <cstdint>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "model/data_fields.hpp"
#include "phone/phone_region.hpp"
#include "platform/bus_handles.hpp"

namespace kinroll::ctl {

// One entry of QueryContactsFull.
struct ContactEntry {
  std::uint32_t contact_id = 0;
  std::string display_name;
  std::string phone_number;
  std::int32_t phone_type = -1;
  std::string phone_label;
};

// The reply of GetRawContact.
struct RawContactInfo {
  std::uint32_t id = 0;
  std::uint32_t contact_id = 0;
  std::string account_name;
  std::string account_type;
  std::string display_name;
  std::string sourceid;
  std::uint32_t version = 0;
  std::int64_t created_at = 0;
  std::int64_t updated_at = 0;
};

// One data row of QueryData, in named fields.
struct DataRowInfo {
  std::uint32_t id = 0;
  std::string mimetype;
  std::uint32_t raw_contact_id = 0;
  model::FieldMap fields;
  bool is_primary = false;
  bool is_super_primary = false;
};

// One ApplyBatch operation; `args` holds strings, 32-bit integers and byte arrays.
struct BatchOp {
  std::string kind;
  std::string target;
  model::FieldMap args;
};

class ContactsClient {
 public:
  // Connects to the user's session bus; throws CtlError when there is none.
  static ContactsClient connect();

  // Whether the daemon runs now (the bus name has an owner); starts nothing.
  bool daemon_running();

  std::vector<ContactEntry> query_contacts_full(const std::string& filter);
  std::vector<std::uint32_t> search_by_phone_number(const std::string& number);
  // The daemon's phone region ("DE", empty for none) and where it comes from.
  phone::RegionChoice phone_region();
  RawContactInfo get_raw_contact(std::uint32_t id);
  // As get_raw_contact; a contact that does not exist throws CtlError saying so.
  RawContactInfo get_existing(std::uint32_t id);
  // Starts the daemon when it is not running, and waits until it answers.
  void start_daemon();
  std::vector<DataRowInfo> query_data(std::uint32_t raw_contact_id,
                                      const std::string& mimetype = {});
  std::uint32_t insert_raw_contact(const std::vector<std::pair<std::string, std::string>>& fields);
  void delete_raw_contact(std::uint32_t id);
  // The ids of the operations that created a row (0 for the others), in operation order.
  std::vector<std::uint32_t> apply_batch(std::span<const BatchOp> ops);

  // apply_batch in two halves, so that the next batch can be prepared while the daemon stores
  // this one. At most one batch is in flight; send_batch throws BusError when the batch cannot
  // be built, and nothing is sent then.
  void send_batch(std::span<const BatchOp> ops);
  // Moves the batch in flight along (writes what is queued, takes in a reply) without waiting.
  void pump();
  // Waits for the answer of the batch in flight; as apply_batch.
  std::vector<std::uint32_t> finish_batch();

 private:
  explicit ContactsClient(platform::BusPtr bus) : bus_(std::move(bus)) {}
  platform::MessagePtr batch_call(std::span<const BatchOp> ops);

  platform::MessagePtr new_call(const char* member);
  // Sends `call` and returns the method return; an error reply throws platform::ErrorReply,
  // a daemon that cannot be reached throws CtlError saying how to start it.
  platform::MessagePtr call(const platform::MessagePtr& call, std::uint64_t timeout_usec = 0);

  static int batch_answered(sd_bus_message* reply, void* userdata, sd_bus_error* error);

  platform::BusPtr bus_;
  platform::SlotPtr in_flight_;
  platform::MessagePtr answer_;
};

// The daemon's error name for a row that does not exist.
inline constexpr const char* kNotFoundError = "org.quorvel.Contacts1.Error.NotFound";

}  // namespace kinroll::ctl
