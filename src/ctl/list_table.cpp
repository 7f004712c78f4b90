#include "ctl/list_table.hpp"

#include <algorithm>
#include <array>

#include "ctl/terminal_text.hpp"

namespace kinroll::ctl {
namespace {

struct TableRow {
  std::string id;
  std::array<std::string, 3> texts;  // name, phone, e-mail
};

// The address shown beside the number: the main one, as for the number.
std::string shown_email(const ListedContact& contact) {
  const auto* shown = main_value(contact.emails);
  return shown ? shown->value : std::string();
}

}  // namespace

void print_table(std::ostream& out, const std::vector<ListedContact>& contacts) {
  std::vector<TableRow> rows;
  rows.reserve(contacts.size() + 1);
  rows.push_back({"ID", {"NAME", "PHONE", "E-MAIL"}});
  for (const auto& contact : contacts) {
    rows.push_back(
        {std::to_string(contact.id),
         {contact.display_name.empty() ? "(no name)" : terminal_safe(contact.display_name),
          terminal_safe(contact.phone_number), terminal_safe(shown_email(contact))}});
  }
  std::size_t id_width = 0;
  std::array<std::size_t, 2> widths{};  // the last column is not padded
  for (const auto& row : rows) {
    id_width = std::max(id_width, row.id.size());
    for (std::size_t i = 0; i < widths.size(); ++i) {
      widths[i] = std::max(widths[i], display_width(row.texts[i]));
    }
  }
  widths[0] = std::min(widths[0], kWidestPaddedName);
  for (const auto& row : rows) {
    std::string line(id_width - row.id.size(), ' ');
    line += row.id;
    out << line;
    // A line ends at its last text, without blanks after it.
    std::size_t last = row.texts.size();
    while (last > 1 && row.texts[last - 1].empty()) --last;
    for (std::size_t i = 0; i < last; ++i) {
      out << "  ";
      if (i + 1 < last) {
        pad_to(out, row.texts[i], widths[i]);
      } else {
        out << row.texts[i];
      }
    }
    out << '\n';
  }
}

}  // namespace kinroll::ctl
