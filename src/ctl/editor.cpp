/*
 * Picks the user's editor from the environment and runs it through the shell on one file. The
 * caller blocks until the editor ends, and a CtlError reports each way this can fail.
 */
#include "ctl/editor.hpp"

#include <spawn.h>
#include <sys/wait.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "ctl/ctl_error.hpp"

extern char** environ;

namespace kinroll::ctl {

std::string editor_command() {
  for (const char* name : {"VISUAL", "EDITOR"}) {
    const char* value = std::getenv(name);
    // A variable that is set but empty counts as unset.
    if (value != nullptr && *value != '\0') return value;
  }
  return "vi";
}

void run_editor(const std::string& command, const std::filesystem::path& file) {
  // The command line may hold arguments of its own ("emacs -nw"); the file comes after them.
  const std::string script = command + " \"$@\"";
  // After -c and the script, sh takes the next argument as $0 and the rest as "$@". The command
  // fills the $0 slot, so the file arrives as $1 and stays one word even with spaces in its path.
  std::vector<std::string> args = {"/bin/sh", "-c", script, command, file.string()};
  std::vector<char*> argv;
  for (auto& arg : args) argv.push_back(arg.data());
  argv.push_back(nullptr);
  pid_t pid = 0;
  // posix_spawn returns the error number instead of setting errno, hence strerror(spawned) below.
  const int spawned = posix_spawn(&pid, "/bin/sh", nullptr, nullptr, argv.data(), environ);
  if (spawned != 0) {
    throw CtlError("cannot run the editor `" + command + "`: " + std::strerror(spawned));
  }
  int status = 0;
  while (waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) throw CtlError("waiting for the editor failed");
  }
  // An editor that does not exist ends up here too: the spawn of sh succeeds, and sh then exits
  // with 127.
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
    throw CtlError("the editor `" + command + "` failed; the contact was not changed");
  }
}

}  // namespace kinroll::ctl
