/*
 * Writes the verbs as registry keys for the current user and exports their labels as shell.json.
 * write_registry_verbs walks the verb table and picks a submenu key, a key for files outside the
 * sync folder or a key for files inside it; the helpers build the values and stop at the first one
 * refused. Labels are translated during the call, so a language change needs another run. Removal
 * works from the fixed key list in the header and not from the table, so the two have to name the
 * same keys.
 */
#include "desktop/shell/verbs/shell_verbs.h"

#include <fstream>

#include <nlohmann/json.hpp>

#include "desktop/core/i18n/i18n.h"
#include "desktop/shell/verbs/file_manager_menus.h"
#include "desktop/shell/verbs/system_verbs.h"
#include "desktop/shell/verbs/verb_table.h"

namespace vt::shell {
namespace {

using platform::Hive;
using platform::reg_sz;

std::string trimmed_folder(std::string folder) {
  while (!folder.empty() && folder.back() == '\\') folder.pop_back();
  return folder;
}

// An AppliesTo condition in Windows search syntax, where ~< means "starts with".
std::string inside(const std::string& folder) { return "System.ItemPathDisplay:~<\"" + trimmed_folder(folder) + "\""; }

// The path is quoted because it may hold spaces; the 0 after the comma picks the program's first
// icon.
std::string icon_of(const std::string& exe) { return "\"" + exe + "\",0"; }

// The shell puts the chosen file in place of %1, and the quotes keep a path with spaces as one
// argument.
std::string command_of(const std::string& exe, const std::string& switch_text) {
  return "\"" + exe + "\" " + switch_text + " \"%1\"";
}

constexpr Hive kUser = Hive::HKEY_CURRENT_USER;

}  // namespace

void remove_shell_verbs(platform::Registry& registry) {
  for (auto key : kShellVerbKeys) (void)registry.delete_tree(kUser, key);
}

// The key is created before its values, and the command has a subkey of its own. A refusal part
// way returns at once and leaves what was already set. The condition is passed in ready-made, so
// the caller decides between inside and outside.
Status write_verb_key(platform::Registry& registry, const std::string& key, const std::string& applies_to,
                      const std::string& label, const std::string& exe, const std::string& switch_text) {
  if (auto made = registry.create_key(kUser, key); !made) return made;
  if (auto set = registry.set_value(kUser, key, "MUIVerb", reg_sz(label)); !set) return set;
  if (auto set = registry.set_value(kUser, key, "Icon", reg_sz(icon_of(exe))); !set) return set;
  if (auto set = registry.set_value(kUser, key, "AppliesTo", reg_sz(applies_to)); !set) return set;
  const std::string command = key + "\\command";
  if (auto made = registry.create_key(kUser, command); !made) return made;
  return registry.set_value(kUser, command, "", reg_sz(command_of(exe, switch_text)));
}

Status write_folder_verb(platform::Registry& registry, const std::string& key, const std::string& folder,
                         const std::string& label, const std::string& exe, const std::string& switch_text) {
  return write_verb_key(registry, key, inside(folder), label, exe, switch_text);
}

Status write_submenu_verb(platform::Registry& registry, const std::string& key, const std::string& folder,
                          const std::string& label, const std::string& exe, const std::vector<VerbItem>& items) {
  (void)registry.delete_tree(kUser, key);  // items of an older layout go
  // The key was just deleted with its subtree, so a list that has become shorter leaves no surplus
  // items behind.
  if (auto made = registry.create_key(kUser, key); !made) return made;
  if (auto set = registry.set_value(kUser, key, "MUIVerb", reg_sz(label)); !set) return set;
  if (auto set = registry.set_value(kUser, key, "Icon", reg_sz(icon_of(exe))); !set) return set;
  if (auto set = registry.set_value(kUser, key, "AppliesTo", reg_sz(inside(folder))); !set) return set;
  if (auto set = registry.set_value(kUser, key, "SubCommands", reg_sz("")); !set) return set;
  for (std::size_t i = 0; i < items.size(); ++i) {
    // Zero padding keeps the order by name equal to the order of the list, up to 99 items: i = 0
    // gives "01" and i = 9 gives "10".
    const std::string number = (i + 1 < 10 ? "0" : "") + std::to_string(i + 1);
    const std::string item = key + "\\shell\\" + number;
    if (auto made = registry.create_key(kUser, item); !made) return made;
    if (auto set = registry.set_value(kUser, item, "MUIVerb", reg_sz(items[i].label)); !set) return set;
    const std::string command = item + "\\command";
    if (auto made = registry.create_key(kUser, command); !made) return made;
    if (auto set = registry.set_value(kUser, command, "", reg_sz(command_of(exe, switch_text(items[i].switch_words))));
        !set)
      return set;
  }
  return ok();
}

Status write_registry_verbs(platform::Registry& registry, const std::string& folder, const std::string& exe) {
  for (const Verb& verb : shell_verb_table()) {
    const std::string label = core::tr(verb.label);
    Status written = ok();
    // Items are tested first, so a verb with a submenu gets the inside condition whatever its
    // "applies" says.
    if (!verb.items.empty()) {
      written = write_submenu_verb(registry, verb.key, folder, label, exe, verb.items);
    } else if (verb.applies == Applies::Outside) {
      // Puts NOT before the same condition, so the verb shows for files that are not below the
      // sync folder.
      written = write_verb_key(registry, verb.key, "NOT " + inside(folder), label, exe, switch_text(verb.switch_words));
    } else {
      written = write_folder_verb(registry, verb.key, folder, label, exe, switch_text(verb.switch_words));
    }
    if (!written) return written;
  }
  return ok();
}

Status write_shell_json(const std::filesystem::path& folder, const std::string& sync_folder) {
  // The labels are picked by position, so the table needs at least eight verbs in this order.
  // Moving one would put a wrong label under a key without any error.
  const auto& table = shell_verb_table();
  // std::map keeps the keys in alphabetical order.
  nlohmann::json labels = {{"copy", core::tr(table[0].label)},    {"copy_as", core::tr(table[7].label)},
                           {"qr", core::tr(table[4].label)},      {"share", core::tr(table[2].label)},
                           {"signed", core::tr(table[1].label)},  {"thumb", core::tr(table[6].label)},
                           {"upload", core::tr(table[5].label)},  {"versions", core::tr(table[3].label)}};
  // The pairs are spelled as array() because nlohmann::json turns a braced list of pairs that
  // start with a string into an object. The sync folder goes in as given, trailing backslash
  // included.
  nlohmann::json file = {{"folders", nlohmann::json::array({sync_folder})},
                         {"formats", nlohmann::json::array({nlohmann::json::array({"md", "Markdown"}),
                                                            nlohmann::json::array({"html", "HTML"}),
                                                            nlohmann::json::array({"bb", "BBCode"})})},
                         {"labels", labels},
                         {"title", "Varnotek CDN"},
                         {"widths", {320, 640, 1280, 1920}}};
  std::error_code error;
  std::filesystem::create_directories(folder, error);
  if (error) return fail(error.message());
  const auto temp = folder / "shell.json.tmp";
  {
    // The inner block closes the stream before the file is renamed.
    std::ofstream out(temp, std::ios::binary | std::ios::trunc);
    out << file.dump();
    if (!out.flush()) return fail("cannot write " + temp.string());
  }
  std::filesystem::rename(temp, folder / "shell.json", error);
  if (error) return fail(error.message());
  return ok();
}

// Works on the real registry layer and the user's default places. Neither step reports a failure,
// so the second runs whatever the first could delete.
void remove_system_shell_verbs() {
  remove_shell_verbs(platform::system_registry());
  remove_file_manager_menus(default_menu_places());
}

}  // namespace vt::shell
