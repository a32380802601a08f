// The uninstaller mode's window and its page commands, as far as start-up needs them: the
// window "uninstall" over the uninstaller page, and the command that ends the process.
#pragma once

#include <filesystem>

#include "base/result.h"
#include "webshell/commands.h"
#include "webshell/shell.h"

namespace vt::shell {

// The record of the window "uninstall", keeping its web data in `data_dir`.
webshell::WindowRecord uninstall_window_record(const std::filesystem::path& data_dir);

// Creates the window; its failure makes the start fail.
Status open_uninstall_window(webshell::Shell& shell, const std::filesystem::path& data_dir);

// The uninstaller page's commands: `un_close` ends the process.
webshell::CommandRouter uninstall_ipc(webshell::Shell*& shell);

}  // namespace vt::shell
