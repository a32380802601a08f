// The verbs in the menus of the desktop's file managers, per user, from the same table as the
// registry keys: GNOME Files scripts, Nemo actions, Dolphin service menus and Thunar's custom
// actions. Each entry runs a launcher script of ours that starts the program once per chosen
// file with the verb's switch and the file's path, always as separate arguments. None of these
// file managers can limit an entry to the sync folder, so every entry shows everywhere; the link
// verbs refuse a file outside it with the program's own text.
#pragma once

#include <filesystem>
#include <string>

#include "base/result.h"

namespace vt::shell {

struct MenuPlaces {
  std::filesystem::path data_home;    // $XDG_DATA_HOME or ~/.local/share
  std::filesystem::path config_home;  // $XDG_CONFIG_HOME or ~/.config
};
MenuPlaces default_menu_places();

// Our launchers, one per verb or submenu item, below data_home.
std::filesystem::path launcher_folder(const MenuPlaces& places);

// Writes every entry anew, labels translated now, each entry starting `exe`. A Thunar action
// file that does not parse is left as it is; the user's own actions in it are kept.
Status write_file_manager_menus(const MenuPlaces& places, const std::string& exe);

// Removes what write_file_manager_menus wrote, and nothing of the user's.
void remove_file_manager_menus(const MenuPlaces& places);

}  // namespace vt::shell
