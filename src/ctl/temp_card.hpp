#pragma once
// The private temporary file `edit` hands to the editor: removed when it goes, and when
// kinrollctl is ended by SIGINT (Ctrl-C), SIGTERM or SIGHUP while it exists.

#include <signal.h>

#include <array>
#include <filesystem>
#include <string>

namespace kinroll::ctl {

// At most one lives at a time.
class TempCard {
 public:
  // The signals that remove the file before they end kinrollctl.
  static constexpr std::array kEndingSignals{SIGINT, SIGTERM, SIGHUP};

  // In $TMPDIR, else /tmp; throws CtlError when it cannot be made.
  TempCard();
  ~TempCard();
  TempCard(const TempCard&) = delete;
  TempCard& operator=(const TempCard&) = delete;

  const std::filesystem::path& path() const { return path_; }

  void write(const std::string& text) const;
  // What the editor left, at most one card's worth (vcard::kMaxCardBytes).
  std::string read() const;

 private:
  std::filesystem::path path_;
  // Their actions before, restored when the file goes.
  std::array<struct sigaction, kEndingSignals.size()> before_{};
};

}  // namespace kinroll::ctl
