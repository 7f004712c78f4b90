/*
 * Flattens the environment map into KEY=value strings, then gathers raw pointers into both string
 * vectors and closes each array with the null that execve needs.
 */
#pragma once
// The argument and environment arrays execve takes, built from strings and owning them.

#include <string>
#include <vector>

#include "daemon_process.hpp"

namespace kinroll::testing {

class ExecStrings {
 public:
  ExecStrings(std::vector<std::string> argv, const Environment& env) : args_(std::move(argv)) {
    for (const auto& [key, value] : env) vars_.push_back(key + "=" + value);
    for (auto& arg : args_) arg_ptrs_.push_back(arg.data());
    arg_ptrs_.push_back(nullptr);
    // This runs once vars_ is complete, since a later push_back could reallocate it and leave the
    // pointers dangling.
    for (auto& var : vars_) var_ptrs_.push_back(var.data());
    var_ptrs_.push_back(nullptr);
  }
  // A copy's pointers would still aim into the source's strings.
  ExecStrings(const ExecStrings&) = delete;
  ExecStrings& operator=(const ExecStrings&) = delete;

  char* const* argv() { return arg_ptrs_.data(); }
  char* const* envp() { return var_ptrs_.data(); }

 private:
  std::vector<std::string> args_;
  std::vector<std::string> vars_;
  std::vector<char*> arg_ptrs_;
  std::vector<char*> var_ptrs_;
};

}  // namespace kinroll::testing
