#pragma once
// Requests answered as expected and errors, per kind, counted by every client thread of the
// soak. A kind is its group, a space and its name ("write AddData", "GET close"); an error's
// kind adds what went wrong ("read GetData: org.quorvel.Contacts1.Error.NotFound").

#include <cstdint>
#include <map>
#include <mutex>
#include <string>

namespace kinroll::soak {

class Tally {
 public:
  struct Counts {
    std::map<std::string, std::uint64_t> requests;
    std::map<std::string, std::uint64_t> errors;
    // The first message seen for each error kind, cut to a few hundred bytes.
    std::map<std::string, std::string> first_error;
    std::uint64_t total_errors() const;
  };

  void request(const std::string& kind);
  void error(const std::string& kind, const std::string& what, const std::string& detail = {});
  Counts snapshot() const;

 private:
  mutable std::mutex mutex_;
  Counts counts_;
};

// The group of a kind: its first word.
std::string group_of(const std::string& kind);

}  // namespace kinroll::soak
