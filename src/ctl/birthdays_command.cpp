// birthdays: birthdays, anniversaries and other yearly days of the book, the next first.

#include <array>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <iostream>
#include <nlohmann/json.hpp>

#include "ctl/book_view.hpp"
#include "ctl/commands.hpp"
#include "ctl/contacts_client.hpp"
#include "ctl/ctl_error.hpp"
#include "ctl/output.hpp"
#include "ctl/terminal_text.hpp"
#include "ctl/upcoming_events.hpp"
#include "model/data_fields.hpp"

namespace kinroll::ctl {
namespace {

using namespace std::chrono;

// The day that counts as today. The environment variable replaces the clock, and a value that does
// not parse is an error rather than a silent return to the clock.
year_month_day counting_from() {
  if (const char* fixed = std::getenv(kTodayVariable)) {
    const auto date = parse_iso_date(fixed);
    if (!date)
      throw CtlError(std::string(kTodayVariable) + " is not a date (YYYY-MM-DD): " + fixed);
    return *date;
  }
  const std::time_t now = std::time(nullptr);
  std::tm local{};
  ::localtime_r(&now, &local);
  // The local calendar day, not the UTC one. tm counts years from 1900 and months from 0, so 126
  // and 0 become 2026-01.
  return year_month_day(year(local.tm_year + 1900), month(static_cast<unsigned>(local.tm_mon + 1)),
                        day(static_cast<unsigned>(local.tm_mday)));
}

std::string iso(int y, unsigned m, unsigned d) {
  char text[16];
  std::snprintf(text, sizeof text, "%04d-%02u-%02u", y, m, d);
  return text;
}

// The name comes from the event's type and label; an event for which these give no name is shown
// as "event".
std::string kind_of(const BookEvent& event) {
  model::FieldMap fields{{"type", event.type}, {"label", event.label}};
  auto kind = type_name(std::string(model::kMimeEvent), fields);
  return kind.empty() ? "event" : kind;
}

std::string when(int days_left) {
  if (days_left == 0) return "today";
  if (days_left == 1) return "tomorrow";
  return "in " + std::to_string(days_left) + " days";
}

std::string shown_date(const UpcomingEvent& item) {
  // Without a year the text starts as "0000-05-17", and dropping five characters removes the year
  // and its dash.
  const auto with_year = iso(item.year.value_or(0), item.month, item.day);
  return item.year ? with_year : with_year.substr(5);  // "05-17" for a date without a year
}

// Every object has the same keys: an unknown year or number of years is written as null, not left
// out. An empty list prints as an empty array.
void print_json(const std::vector<UpcomingEvent>& items) {
  auto list = nlohmann::json::array();
  for (const auto& item : items) {
    list.push_back(
        {{"id", item.event.raw_contact_id},
         {"display_name", item.event.display_name},
         {"kind", kind_of(item.event)},
         {"date", item.event.date},
         {"year", item.year ? nlohmann::json(*item.year) : nlohmann::json(nullptr)},
         {"month", item.month},
         {"day", item.day},
         {"next", iso(static_cast<int>(item.next.year()), static_cast<unsigned>(item.next.month()),
                      static_cast<unsigned>(item.next.day()))},
         {"days_left", item.days_left},
         {"years", item.years ? nlohmann::json(*item.years) : nlohmann::json(nullptr)}});
  }
  std::cout << list.dump(2) << '\n';
}

// Works in two passes, because the column widths must be known before the first line is printed.
// Names are measured by display width, since their byte count can differ from the columns they
// fill.
void print_text(const std::vector<UpcomingEvent>& items) {
  std::size_t when_width = 0;
  std::size_t date_width = 0;
  std::size_t name_width = 0;
  std::vector<std::string> names;
  for (const auto& item : items) {
    const auto& name = item.event.display_name;
    names.push_back(name.empty() ? "(no name)" : for_stdout(name));
    when_width = std::max(when_width, when(item.days_left).size());
    date_width = std::max(date_width, shown_date(item).size());
    name_width = std::max(name_width, display_width(names.back()));
  }
  // The cap keeps one very long name from widening the column for all the others.
  name_width = std::min(name_width, kWidestPaddedName);
  for (std::size_t i = 0; i < items.size(); ++i) {
    const auto& item = items[i];
    auto soon = when(item.days_left);
    // Only ever pads, as when_width is the largest of these sizes.
    soon.resize(when_width, ' ');
    auto date = shown_date(item);
    date.resize(date_width, ' ');
    std::cout << soon << "  " << date << "  ";
    pad_to(std::cout, names[i], name_width);
    std::cout << "  " << for_stdout(kind_of(item.event));
    if (item.years) std::cout << " (" << *item.years << ")";
    std::cout << '\n';
  }
}

}  // namespace

int run_birthdays(bool json) {
  // Read before anything else, so a bad date fails before the daemon is started.
  const auto from = counting_from();
  auto client = ContactsClient::connect();
  client.start_daemon();
  auto book = BookView::open();
  std::vector<StoredContact> contacts;
  {
    // The scope covers only the read: its transaction ends before the events are worked out and
    // printed. Only event rows are asked for, so other data stays unread.
    BookView::ReadScope scope(book);
    contacts = book.live_contacts(std::array{model::kMimeEvent});
  }
  const auto items = upcoming(book_events(contacts), from);
  if (json) {
    print_json(items);
  } else {
    print_text(items);
  }
  return 0;
}

}  // namespace kinroll::ctl
