#include "ctl/temp_card.hpp"

#include <limits.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>

#include "ctl/ctl_error.hpp"
#include "vcard/card_reader.hpp"

namespace kinroll::ctl {
namespace {

// The path the signal handler removes. A handler is given nothing but the signal number and may
// only do async-signal-safe work, so the path waits for it here, in a fixed buffer: written
// before the handler is installed, cleared after it is taken away, read by nothing else. The one
// mutable static of kinrollctl besides the logger.
char removed_on_signal[PATH_MAX];

void remove_and_end(int signal) {
  ::unlink(removed_on_signal);
  // SA_RESETHAND put the default action back: raised again, the signal ends kinrollctl as it
  // would have without the handler, and its parent sees it.
  ::raise(signal);
}

// Holds the ending signals back while the file and the handler are put in place or taken away,
// so that no signal finds one without the other.
class SignalsHeld {
 public:
  SignalsHeld() {
    sigset_t held;
    sigemptyset(&held);
    for (const int signal : TempCard::kEndingSignals) sigaddset(&held, signal);
    sigprocmask(SIG_BLOCK, &held, &before_);
  }
  ~SignalsHeld() { sigprocmask(SIG_SETMASK, &before_, nullptr); }
  SignalsHeld(const SignalsHeld&) = delete;
  SignalsHeld& operator=(const SignalsHeld&) = delete;

 private:
  sigset_t before_;
};

}  // namespace

TempCard::TempCard() {
  const char* dir = std::getenv("TMPDIR");
  std::string pattern = std::string(dir && *dir ? dir : "/tmp") + "/kinrollctl-XXXXXX.vcf";
  if (pattern.size() >= sizeof removed_on_signal) {
    throw CtlError("the temporary directory's path is too long: " + pattern);
  }
  SignalsHeld held;
  const int fd = ::mkstemps(pattern.data(), 4);
  if (fd < 0) throw CtlError("cannot create a temporary file in " + pattern);
  ::close(fd);
  path_ = pattern;
  std::memcpy(removed_on_signal, pattern.c_str(), pattern.size() + 1);

  struct sigaction removing {};
  removing.sa_handler = remove_and_end;
  removing.sa_flags = SA_RESETHAND;
  sigemptyset(&removing.sa_mask);
  for (const int signal : kEndingSignals) sigaddset(&removing.sa_mask, signal);
  for (std::size_t i = 0; i < kEndingSignals.size(); ++i) {
    sigaction(kEndingSignals[i], nullptr, &before_[i]);
    // A signal ignored by whoever started kinrollctl (nohup, a background job) stays ignored.
    if (before_[i].sa_handler != SIG_IGN) sigaction(kEndingSignals[i], &removing, nullptr);
  }
}

TempCard::~TempCard() {
  SignalsHeld held;
  for (std::size_t i = 0; i < kEndingSignals.size(); ++i) {
    sigaction(kEndingSignals[i], &before_[i], nullptr);
  }
  ::unlink(removed_on_signal);
  removed_on_signal[0] = '\0';
  // A signal that came meanwhile takes its own course when `held` lets it through.
}

void TempCard::write(const std::string& text) const {
  std::ofstream out(path_, std::ios::binary | std::ios::trunc);
  out << text;
  if (!out.flush()) throw CtlError("cannot write " + path_.string());
}

std::string TempCard::read() const {
  std::ifstream in(path_, std::ios::binary);
  if (!in) throw CtlError("cannot read " + path_.string() + " back");
  // One contact's card; the reader bounds what it takes from it.
  in.seekg(0, std::ios::end);
  const auto size = in.tellg();
  if (size > static_cast<std::streamoff>(vcard::kMaxCardBytes)) {
    throw CtlError("the edited card is larger than the 16 MiB a card may have");
  }
  in.seekg(0);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

}  // namespace kinroll::ctl
