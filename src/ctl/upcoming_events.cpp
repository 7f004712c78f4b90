/*
 * Turns stored event rows into a countdown. book_events pulls the date, type and label out of each
 * event row; upcoming reads a month and day from each date, places it in this year or the next,
 * counts the days and sorts. Dates that yield no month and day drop out only in upcoming, so
 * book_events still hands them on as stored.
 */
#include "ctl/upcoming_events.hpp"

#include <algorithm>
#include <charconv>
#include <tuple>

#include "model/data_fields.hpp"
#include "vcard/date_text.hpp"

namespace kinroll::ctl {
namespace {

using namespace std::chrono;

// Null when the key is absent or holds another type; the pointer reaches into `fields`, so it is
// good only while that map lives.
template <class T>
const T* field_as(const model::FieldMap& fields, const char* key) {
  const auto found = fields.find(key);
  return found == fields.end() ? nullptr : std::get_if<T>(&found->second);
}

// The whole text has to be a number: "1x" stops early and an empty text is an error, so both give
// nothing. A minus sign is accepted.
std::optional<int> number_in(std::string_view text) {
  int value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

struct MonthDay {
  std::optional<int> year;
  unsigned month = 0;
  unsigned day = 0;
};

std::optional<MonthDay> month_day(const std::string& stored) {
  const auto text = vcard::normalize_date(stored);
  if (const auto full = parse_iso_date(text)) {
    return MonthDay{static_cast<int>(full->year()), static_cast<unsigned>(full->month()),
                    static_cast<unsigned>(full->day())};
  }
  // A yearless date has seven characters: "--02-29" loses one dash and becomes "2000-02-29".
  if (text.size() != 7 || !text.starts_with("--")) return std::nullopt;
  // Checked in a leap year, so that 29 February is a day.
  const auto in_leap_year = parse_iso_date("2000" + text.substr(1));
  if (!in_leap_year) return std::nullopt;
  return MonthDay{std::nullopt, static_cast<unsigned>(in_leap_year->month()),
                  static_cast<unsigned>(in_leap_year->day())};
}

// month_day has already checked the day, so 29 February is the only date that can fail here.
year_month_day in_year(year y, unsigned m, unsigned d) {
  year_month_day date(y, month(m), day(d));
  if (!date.ok()) date = year_month_day(y, month(m), day(28));  // 29 February
  return date;
}

}  // namespace

std::optional<year_month_day> parse_iso_date(const std::string& text) {
  if (text.size() != 10 || text[4] != '-' || text[7] != '-') return std::nullopt;
  const auto y = number_in(std::string_view(text).substr(0, 4));
  const auto m = number_in(std::string_view(text).substr(5, 2));
  const auto d = number_in(std::string_view(text).substr(8, 2));
  // A minus sign gets through number_in, so "-1" is stopped here before the casts to unsigned.
  if (!y || !m || !d || *m < 1 || *d < 1) return std::nullopt;
  const year_month_day date(year(*y), month(static_cast<unsigned>(*m)),
                            day(static_cast<unsigned>(*d)));
  if (!date.ok()) return std::nullopt;
  return date;
}

std::vector<BookEvent> book_events(const std::vector<StoredContact>& contacts) {
  std::vector<BookEvent> events;
  for (const auto& contact : contacts) {
    for (const auto& row : contact.rows) {
      if (row.mimetype != model::kMimeEvent) continue;
      const auto fields = model::row_to_fields(row);
      BookEvent event{contact.raw.id, contact.raw.display_name.value_or(""), {}, 0, {}};
      if (const auto* date = field_as<std::string>(fields, "start_date")) event.date = *date;
      // A row without a type reads as type 0, which its label names.
      if (const auto* type = field_as<std::int32_t>(fields, "type")) event.type = *type;
      if (const auto* label = field_as<std::string>(fields, "label")) event.label = *label;
      events.push_back(std::move(event));
    }
  }
  return events;
}

std::vector<UpcomingEvent> upcoming(const std::vector<BookEvent>& events, year_month_day today) {
  std::vector<UpcomingEvent> out;
  for (const auto& event : events) {
    const auto date = month_day(event.date);
    if (!date) continue;
    auto next = in_year(today.year(), date->month, date->day);
    // An event on `today` itself stays, with 0 days left; on 2025-12-30 one of 2 January moves to
    // 2026-01-02, 3 days off.
    if (sys_days(next) < sys_days(today))
      next = in_year(today.year() + years(1), date->month, date->day);
    UpcomingEvent item{event,       date->year,
                       date->month, date->day,
                       next,        static_cast<int>((sys_days(next) - sys_days(today)).count()),
                       std::nullopt};
    // 1990 with `next` in 2026 gives 36; a date in the year of `next` or later gives no count.
    if (date->year && static_cast<int>(next.year()) > *date->year) {
      item.years = static_cast<int>(next.year()) - *date->year;
    }
    out.push_back(std::move(item));
  }
  // Ties in all three keys, such as two events of one contact on the same day, keep the order of
  // `events`.
  std::stable_sort(out.begin(), out.end(), [](const auto& a, const auto& b) {
    return std::tie(a.days_left, a.event.display_name, a.event.raw_contact_id) <
           std::tie(b.days_left, b.event.display_name, b.event.raw_contact_id);
  });
  return out;
}

}  // namespace kinroll::ctl
