// The setup page's commands: `info`, `mode`, `eula` and `launch` answered at once, `install` run
// as a job on a thread of its own (one at a time: a second call while one runs is refused with
// "busy"), and `pick_dir`, which the setup's window brings. The handler is registered with the
// shell as its program commands; the job sends "progress" through the shell's emit.
#pragma once

#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "setup/job/install_job.h"
#include "webshell/commands.h"

namespace vt::setup {

struct SetupServices {
  // The job's services; its emit_progress is filled by the caller (the shell's emit).
  JobServices job;
  // The process's command line, read afresh on each call (argv[0] first).
  std::function<std::vector<std::string>()> command_line;
  // Starts a program on its own, in `folder`, without waiting; 0 or the errno value.
  std::function<int(const std::vector<std::string>& argv, const std::string& folder)> start_detached;
  // Ends the setup program with exit code 0 (the shell's quit).
  std::function<void()> quit;
  // The folder picker's command body; while nobody has built it, `pick_dir` fails saying so.
  webshell::CommandRouter::Body pick_dir;
};

// "update" when any argument of the command line, the program's name included, is "/UPDATE"
// in any case of its ASCII letters.
bool is_update_mode(const std::vector<std::string>& command_line);

// The arguments of this process, read from /proc/self/cmdline.
std::vector<std::string> process_command_line();

// The licence in the page's language: Russian for ru, uk, be and kk, English otherwise.
std::string_view eula_text(std::string_view lang);

// The reply of `info`, with its members in the page's order.
nlohmann::ordered_json setup_info(platform::Registry& registry, const platform::KnownFolders& folders);

class SetupCommands {
 public:
  explicit SetupCommands(SetupServices services);
  // Waits for a running job.
  ~SetupCommands();
  SetupCommands(const SetupCommands&) = delete;
  SetupCommands& operator=(const SetupCommands&) = delete;

  // What the shell calls for each command of the page (setup_invoke_handler).
  webshell::CommandHandler handler();

  struct State;

 private:
  std::shared_ptr<State> state_;
};

}  // namespace vt::setup
