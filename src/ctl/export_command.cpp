// export: vCard 3.0 of every contact or of those named, to a file or standard output.

#include <fstream>
#include <iostream>

#include "ctl/book_view.hpp"
#include "ctl/card_export.hpp"
#include "ctl/commands.hpp"
#include "ctl/contacts_client.hpp"
#include "ctl/ctl_error.hpp"

namespace kinroll::ctl {

int run_export(const ExportOptions& options) {
  auto client = ContactsClient::connect();
  client.start_daemon();
  auto book = BookView::open();
  const std::vector<std::int64_t> ids(options.ids.begin(), options.ids.end());
  if (options.output.empty() || options.output == "-") {
    write_cards(book, ids, std::cout);
    std::cout.flush();
    if (!std::cout) throw CtlError("writing to standard output failed");
    return 0;
  }
  std::ofstream file(options.output, std::ios::binary | std::ios::trunc);
  if (!file) throw CtlError("cannot write " + options.output);
  write_cards(book, ids, file);
  file.close();
  if (!file) throw CtlError("writing " + options.output + " failed");
  return 0;
}

}  // namespace kinroll::ctl
