#pragma once
// Reads of aggregated contacts. An aggregate is visible while at least one of its raw
// contacts is not soft-deleted. These functions run on a connection held under the store lock.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "db/connection.hpp"

namespace kinroll::db {

struct ContactSummary {
  std::int64_t id = 0;
  std::optional<std::string> display_name;
  std::optional<std::int64_t> photo_id;
  std::int64_t times_contacted = 0;
  std::optional<std::int64_t> last_time_contacted;
  bool starred = false;
  std::optional<std::string> custom_ringtone;
  bool send_to_voicemail = false;
  std::int64_t created_at = 0;
  std::int64_t updated_at = 0;
};

// A visible aggregate with its primary phone: the super-primary phone row of its live raw
// contacts, else a primary one, else the lowest id.
struct ContactWithPhone {
  std::int64_t id = 0;
  std::optional<std::string> display_name;
  std::optional<std::int64_t> photo_id;
  bool starred = false;
  std::optional<std::string> phone_number;
  std::optional<std::int32_t> phone_type;  // absent when data2 is not a decimal Int32
  std::optional<std::string> phone_label;
};

}  // namespace kinroll::db

namespace kinroll::db::contact_queries {

// The visible aggregate; NotFound when it is missing or all its raw contacts are deleted.
ContactSummary get_contact(Connection& conn, std::int64_t id);

// Visible aggregates whose display name (NULL compared as empty) is LIKE "%filter%", ignoring
// ASCII case; "%" and "_" in the filter are wildcards. Ordered by name, ignoring case.
std::vector<ContactSummary> query_contacts(Connection& conn, const std::string& filter);
std::vector<ContactWithPhone> query_contacts_full(Connection& conn, const std::string& filter);

}  // namespace kinroll::db::contact_queries
