// import: vCard files (or standard input) into the import account, with a summary at the end.

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <system_error>

#include "ctl/book_view.hpp"
#include "ctl/commands.hpp"
#include "ctl/contacts_client.hpp"
#include "ctl/ctl_error.hpp"
#include "ctl/importer.hpp"
#include "ctl/progress.hpp"

namespace kinroll::ctl {
namespace {

// The bytes to read in all, or nothing once standard input is among the files, as its size is
// unknown. Files of 100 and 300 bytes give 400; with "-" beside them there is no total.
std::optional<std::uint64_t> total_size(const std::vector<std::string>& files) {
  std::uint64_t total = 0;
  for (const auto& file : files) {
    if (file == "-") return std::nullopt;
    std::error_code error;
    const auto size = std::filesystem::file_size(file, error);
    // A file whose size cannot be had adds nothing here and stops nothing.
    if (!error) total += size;
  }
  return total;
}

void print_summary(std::ostream& out, const ImportSummary& summary) {
  out << "created " << summary.created << ", updated " << summary.updated << ", unchanged "
      << summary.unchanged << ", skipped " << summary.skipped << '\n';
  if (summary.not_imported.empty()) return;
  // The most frequent first.
  std::vector<std::pair<std::string, std::size_t>> counts(summary.not_imported.begin(),
                                                          summary.not_imported.end());
  // The pairs come from a map in name order, and the stable sort keeps that order among equal
  // counts: A 2, B 5, C 2 are printed as B, A, C.
  std::stable_sort(counts.begin(), counts.end(),
                   [](const auto& a, const auto& b) { return a.second > b.second; });
  out << "not imported: ";
  for (std::size_t i = 0; i < counts.size(); ++i) {
    out << (i ? ", " : "") << counts[i].second << " x " << counts[i].first;
  }
  out << '\n';
}

// Said last, so that it is seen.
void print_look_known(std::ostream& out, std::size_t known) {
  if (known == 0) return;
  out << known << (known == 1 ? " card looks like a contact" : " cards look like contacts")
      << " already in the book: kinrollctl duplicates\n";
}

}  // namespace

int run_import(const ImportOptions& options) {
  // Refused before anything is imported: reading a directory would import nothing, silently.
  for (const auto& file : options.files) {
    std::error_code error;
    // With the error code a path that does not exist gives false instead of throwing, and is left
    // for the opening below to report.
    if (file != "-" && std::filesystem::is_directory(file, error)) {
      throw UsageError("import reads vCard files, and " + file +
                       " is a directory; name its files: kinrollctl import " + file + "/*.vcf");
    }
  }
  auto client = ContactsClient::connect();
  client.start_daemon();
  auto book = BookView::open();
  Importer importer(client, book, {kImportAccountType, options.account}, std::cerr);
  Progress progress(total_size(options.files));
  bool unopened = false;
  std::uint64_t cards = 0;
  std::uint64_t done_bytes = 0;
  for (const auto& file : options.files) {
    std::ifstream stream;
    std::istream* in = &std::cin;
    if (file != "-") {
      stream.open(file, std::ios::binary);
      // A file that cannot be opened is reported and passed over; the files after it are still
      // imported, but the exit status will be 1.
      if (!stream) {
        progress.finish();
        std::cerr << "kinrollctl: cannot open " << file << ": "
                  << std::error_code(errno, std::generic_category()).message() << '\n';
        unopened = true;
        continue;
      }
      in = &stream;
    }
    const std::string name = file == "-" ? "<stdin>" : file;
    std::error_code size_error;
    const std::uint64_t size = file == "-" ? 0 : std::filesystem::file_size(file, size_error);
    vcard::CardReader reader(*in);
    while (auto card = reader.next()) {
      importer.add(name, std::move(*card));
      ++cards;
      // At the end of the file the stream no longer tells a position.
      const auto position = file == "-" ? std::streamoff(0) : std::streamoff(stream.tellg());
      // The bytes of the files already read plus the place in this one: 40 bytes into the second
      // file, after a first of 100, is 140. A negative position means the end was reached, so the
      // whole size counts. Standard input adds nothing.
      progress.update(cards,
                      done_bytes + (position < 0 ? size : static_cast<std::uint64_t>(position)));
    }
    // On failure `file_size` returns the largest value of its type, which must not get into the
    // sum.
    if (!size_error) done_bytes += size;
  }
  // Must come before the summary: the importer still holds cards not yet sent and perhaps a batch
  // not yet answered, and created and updated cards are counted only when their batch is answered.
  importer.finish();
  progress.finish();
  print_summary(std::cout, importer.summary());
  print_look_known(std::cout, importer.summary().look_known);
  return importer.failed() || unopened ? 1 : 0;
}

}  // namespace kinroll::ctl
