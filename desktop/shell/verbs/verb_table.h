// The program's eight file-manager verbs, from which every form of them is written: the keys of
// the registry layer, the scripts, actions and service menus of the desktop's file managers,
// and shell.json. Labels are Russian source texts, translated where they are written.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace vt::shell {

enum class Applies { Inside, Outside };  // the sync folder

struct VerbItem {
  std::string label;                      // not translated
  std::vector<std::string> switch_words;  // "--copy-thumb", "320"
  std::string id;                         // short name for file names: "thumb-320"
};

struct Verb {
  std::string key;          // registry key below the current user's hive
  std::string label;        // source text
  Applies applies = Applies::Inside;
  bool images_only = false;
  std::vector<std::string> switch_words;  // a plain verb's switch
  std::vector<VerbItem> items;            // a submenu's items
  std::string id;           // "copy-link"
};

// In the order they are written.
const std::vector<Verb>& shell_verb_table();
std::vector<VerbItem> thumb_width_items();
std::vector<VerbItem> copy_as_items();

// The text of a switch as a command line carries it: its words joined with spaces.
std::string switch_text(const std::vector<std::string>& words);

}  // namespace vt::shell
