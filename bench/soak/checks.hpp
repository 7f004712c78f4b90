#pragma once
// The soak's verdicts: each check prints one PASS or FAIL line with its figures as it is made,
// and the run passes only when all of them do.

#include <cstddef>
#include <string>

namespace kinroll::soak {

class Checks {
 public:
  void check(const std::string& what, bool passed, const std::string& figures);
  bool passed() const { return failed_ == 0; }
  // "soak: PASS (7 checks)" or "soak: FAIL (2 of 7 checks)".
  std::string summary() const;

 private:
  std::size_t made_ = 0;
  std::size_t failed_ = 0;
};

}  // namespace kinroll::soak
