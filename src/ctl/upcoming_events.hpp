#pragma once
// Birthdays and other yearly days in the order they come round: from a given day on, the
// next time each falls, with the years it will have been.

#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include "ctl/book_view.hpp"

namespace kinroll::ctl {

// An event row (birthday, anniversary, ...) of a live raw contact.
struct BookEvent {
  std::int64_t raw_contact_id = 0;
  std::string display_name;
  std::string date;       // as stored: YYYY-MM-DD, --MM-DD, or what the card said
  std::int32_t type = 0;  // Android's event type code
  std::string label;      // for type 0
};

// The event rows of `contacts` (read with their event rows), contact by contact.
std::vector<BookEvent> book_events(const std::vector<StoredContact>& contacts);

struct UpcomingEvent {
  BookEvent event;
  std::optional<int> year;  // nothing for a date without a year
  unsigned month = 0;
  unsigned day = 0;
  std::chrono::year_month_day next;  // the next day it falls on, `today` included
  int days_left = 0;
  std::optional<int> years;  // at `next`, for a date with a year before it
};

// The events whose date names a month and day ("YYYY-MM-DD", "--MM-DD", or a form the vCard
// reader turns into one), soonest first, then by name and id. A 29 February falls on the 28th
// in other years.
std::vector<UpcomingEvent> upcoming(const std::vector<BookEvent>& events,
                                    std::chrono::year_month_day today);

// "YYYY-MM-DD" as a date; nothing for any other text or a day that does not exist.
std::optional<std::chrono::year_month_day> parse_iso_date(const std::string& text);

}  // namespace kinroll::ctl
