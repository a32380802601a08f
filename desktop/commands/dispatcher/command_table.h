// The contract between the pages and the native side: every command a page of the normal
// client may call, with its arguments in the order they are read and whether it answers at
// once or when its work is done, and every event the native side sends to the pages. The
// dispatcher takes each served command's arguments and answer mode from here, so the table
// and the bodies cannot drift apart.
#pragma once

#include <string_view>
#include <vector>

#include "webshell/commands.h"

namespace vt::commands {

enum class Answers {
  AtOnce,    // the body runs on the calling (main) thread and answers before it returns
  WhenDone,  // the body runs as a task of the runtime and answers when its work ends
};

struct CommandSpec {
  std::string_view name;
  std::vector<webshell::ArgSpec> args;
  Answers answers = Answers::AtOnce;
  std::string_view windows;  // the windows whose pages call it, blank-separated
};

struct EventSpec {
  std::string_view name;
  std::string_view delivered_to;  // a window label, or "*" for every window
};

// The 89 commands of normal operation, in name order.
const std::vector<CommandSpec>& page_commands();

// The command of that exact name (bytes compared, no trimming), or null.
const CommandSpec* find_page_command(std::string_view name);

// The 10 events the native side sends.
const std::vector<EventSpec>& page_events();

}  // namespace vt::commands
