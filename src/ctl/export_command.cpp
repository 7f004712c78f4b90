// export: vCard 3.0 of every contact or of those named, to a file or standard output.

#include <iostream>
#include <optional>

#include "ctl/book_view.hpp"
#include "ctl/card_export.hpp"
#include "ctl/commands.hpp"
#include "ctl/contacts_client.hpp"
#include "ctl/output_file.hpp"

namespace kinroll::ctl {

int run_export(const ExportOptions& options) {
  // Opened first, so that a target that cannot be written is refused before the daemon is
  // started. Standard output's failures are reported at the end of every command.
  std::optional<OutputFile> file;
  if (!options.output.empty() && options.output != "-") file.emplace(options.output);
  auto client = ContactsClient::connect();
  client.start_daemon();
  auto book = BookView::open();
  write_cards(book, {options.ids.begin(), options.ids.end()}, file ? file->stream() : std::cout);
  if (file) file->commit();
  return 0;
}

}  // namespace kinroll::ctl
