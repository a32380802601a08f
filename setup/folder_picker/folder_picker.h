// `pick_dir`: the folder dialog near the folder the page shows, answered with the folder to
// install into, which always ends in the product folder "Varnotek CDN", or null when the user
// chose nothing. The dialog waits for the user on a thread of its own.
#pragma once

#include <memory>
#include <optional>
#include <string>

#include "webshell/commands.h"
#include "webshell/dialogs.h"

namespace vt::setup {

// Where the dialog opens: the parent of `current` when that is an existing folder (links
// followed); nothing for an empty text, "/" or a parent that is no folder.
std::optional<std::string> dialog_start_folder(const std::string& current);

// The chosen folder when its last component is "Varnotek CDN" in any case of its ASCII letters,
// else the product folder inside it.
std::string install_folder_for(const std::string& chosen);

// The command body. Each call's dialog waits on a thread that is not joined: a dialog still
// open when the window closes ends with the process. `dialogs` must outlive the program's run.
webshell::CommandRouter::Body make_pick_dir(webshell::Dialogs& dialogs);

}  // namespace vt::setup
