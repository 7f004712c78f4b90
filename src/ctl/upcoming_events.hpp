#pragma once
// Birthdays and other yearly days in the order they come round: from a given day on, the
// next time each falls, with the years it will have been.

#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include "ctl/book_view.hpp"

namespace kinroll::ctl {

struct UpcomingEvent {
  BookView::Event event;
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
std::vector<UpcomingEvent> upcoming(const std::vector<BookView::Event>& events,
                                    std::chrono::year_month_day today);

// "YYYY-MM-DD" as a date; nothing for any other text or a day that does not exist.
std::optional<std::chrono::year_month_day> parse_iso_date(const std::string& text);

}  // namespace kinroll::ctl
