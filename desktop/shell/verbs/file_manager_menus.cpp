/*
 * Turns the verb table into menu entries for four Linux file managers and takes them out again.
 * The table is flattened into entries, and a launcher script is written for each one. Nemo,
 * Dolphin and Thunar then get files that point at those launchers, while each GNOME Files script
 * is itself a launcher. The launchers therefore have to exist before the entries that name them,
 * and the first failure ends the run with the earlier output left in place. Ownership is marked by
 * the "vtcdn-" prefix in folders and files shared with the user, and by a whole folder elsewhere.
 */
#include "desktop/shell/verbs/file_manager_menus.h"

#include <glib.h>
#include <libxml/parser.h>
#include <libxml/tree.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <system_error>
#include <vector>

#include "desktop/core/i18n/i18n.h"
#include "desktop/shell/verbs/verb_table.h"

namespace vt::shell {
namespace {

namespace fs = std::filesystem;

// Marks our files in the shared Nemo and Dolphin folders and our unique-ids in Thunar's file.
// Removal goes by this prefix, so changing it would orphan the entries already written under the
// old one.
constexpr const char* kOurPrefix = "vtcdn-";
constexpr const char* kScriptsFolder = "Varnotek CDN";

// One menu entry: what it reads and what it runs.
struct Entry {
  // Used unescaped as launcher file name, Nemo file name, Dolphin group name and Thunar unique-id,
  // so it must be unique and free of slashes and brackets.
  std::string id;            // "thumb-320"
  std::string group_label;   // the submenu's label, translated; empty for a plain verb
  std::string label;         // the entry's own label
  std::vector<std::string> switch_words;
  // Read by the Nemo and Thunar writers; the GNOME Files writer ignores it.
  bool images_only = false;
};

// A verb without items gives one entry; a verb with items gives one entry per item and none for
// itself. Verb labels go through tr() here, so the language at the time of the call is fixed in
// the result, while item labels such as "640 px" are taken as they stand.
std::vector<Entry> entries() {
  std::vector<Entry> out;
  for (const Verb& verb : shell_verb_table()) {
    if (verb.items.empty()) {
      out.push_back({verb.id, "", core::tr(verb.label), verb.switch_words, verb.images_only});
      continue;
    }
    for (const auto& item : verb.items)
      out.push_back({item.id, core::tr(verb.label), item.label, item.switch_words, verb.images_only});
  }
  return out;
}

// Where no submenu exists the item reads as the verb's label and its own.
std::string flat_label(const Entry& entry) {
  return entry.group_label.empty() ? entry.label : entry.group_label + ": " + entry.label;
}

// Single quotes switch off all shell expansion, but a single quote cannot occur between them. Each
// one closes the string, adds an escaped quote and opens the string again: it's becomes 'it'\''s'.
std::string sh_quote(const std::string& text) {
  std::string out = "'";
  for (char c : text) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return out + "'";
}

std::string glib_quote(const std::string& text) {
  // g_shell_quote returns a newly allocated string that must go back through g_free; the return
  // below copies it before the pointer is released.
  std::unique_ptr<gchar, decltype(&g_free)> quoted(g_shell_quote(text.c_str()), g_free);
  return quoted.get();
}

// Exec quoting of desktop entries, then the escaping of a string value.
std::string desktop_exec_quote(const std::string& text) {
  // Two layers are added because a reader undoes two: first the key file's string escapes, then
  // the Exec quoting. The text a$b becomes "a\$b" after the first loop and "a\\$b" after the
  // second, and a single backslash ends up as four.
  std::string quoted = "\"";
  for (char c : text) {
    if (c == '"' || c == '`' || c == '$' || c == '\\') quoted += '\\';
    quoted += c;
  }
  quoted += '"';
  std::string value;
  for (char c : quoted) value += c == '\\' ? std::string("\\\\") : std::string(1, c);
  return value;
}

// A label as one line of a key file: no line breaks can reach it.
std::string key_value(const std::string& text) {
  // A line break inside a label would end the value and let the rest be read as a new key or
  // group.
  std::string out;
  for (char c : text) {
    if (c == '\n' || c == '\r') continue;
    out += c;
  }
  return out;
}

// The launcher: every chosen file gets a launch of its own; a path is only ever an argument.
std::string launcher_script(const std::string& exe, const std::vector<std::string>& switch_words) {
  // The program and its switch words are quoted once, when the script is written, while the files
  // arrive at run time through "$@". The quotes around "$@" and "$file" keep a path with spaces or
  // shell characters in one piece, and the trailing & lets the loop go on without waiting for each
  // launch.
  std::string command = sh_quote(exe);
  for (const auto& word : switch_words) command += " " + sh_quote(word);
  return "#!/bin/sh\n"
         "# Varnotek CDN: starts the program once for each chosen file.\n"
         "for file in \"$@\"; do\n"
         "  " + command + " \"$file\" &\n"
         "done\n";
}

Status write_file(const fs::path& path, const std::string& content, fs::perms mode) {
  // The temporary file lies beside the target, so the rename stays on one file system and replaces
  // the old file in one step. A file manager reading at that moment sees the old content or the
  // new, not half of it.
  const fs::path temp = path.string() + ".tmp";
  {
    std::ofstream out(temp, std::ios::binary | std::ios::trunc);
    out << content;
    // Buffered output may fail as late as here, and a stream that could not be opened is caught by
    // the same test. EIO stands in when errno holds no reason.
    if (!out.flush()) return fail(std::generic_category().message(errno ? errno : EIO));
  }
  std::error_code error;
  // The mode is set before the rename, so the file does not show up under its final name without
  // its execute bit.
  fs::permissions(temp, mode, error);
  if (!error) fs::rename(temp, path, error);
  if (error) {
    fs::remove(temp, error);
    return fail(error.message());
  }
  return ok();
}

// Mode 0755.
constexpr fs::perms kExecutable = fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                                  fs::perms::others_read | fs::perms::others_exec;
// Mode 0644.
constexpr fs::perms kPlain = fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read |
                             fs::perms::others_read;

// Empties the folder instead of overwriting in it. GNOME Files scripts are named after their
// translated labels, so after a language change the old names would otherwise stay next to the new
// ones.
Status fresh_folder(const fs::path& folder) {
  std::error_code error;
  fs::remove_all(folder, error);
  fs::create_directories(folder, error);
  if (error) return fail(error.message());
  return ok();
}

// For folders shared with the user: a file goes when both prefix and suffix match. A folder that
// does not exist sets the error in the iterator's constructor, and the loop does not run.
void remove_ours(const fs::path& folder, const std::string& suffix) {
  std::error_code error;
  // increment() resets the error, so a file that cannot be removed does not end the scan.
  for (fs::directory_iterator it(folder, error), end; !error && it != end; it.increment(error)) {
    const std::string name = it->path().filename().string();
    if (name.starts_with(kOurPrefix) && name.ends_with(suffix)) fs::remove(it->path(), error);
  }
}

// A slash in a label would be taken as a folder separator; "A/B" becomes "A_B".
std::string file_name_of(const std::string& label) {
  std::string out;
  for (char c : label) out += c == '/' ? '_' : c;
  return out;
}

/* ---------- GNOME Files ---------- */

Status write_nautilus(const MenuPlaces& places, const std::vector<Entry>& all, const std::string& exe) {
  // GNOME Files shows script names as menu items and subfolders as submenus, so the labels
  // themselves become the file and folder names here.
  const fs::path root = places.data_home / "nautilus" / "scripts" / kScriptsFolder;
  if (auto made = fresh_folder(root); !made) return made;
  for (const auto& entry : all) {
    fs::path folder = root;
    if (!entry.group_label.empty()) folder /= file_name_of(entry.group_label);
    std::error_code error;
    // Entries of one group share a subfolder; creating it again for the next entry is not an
    // error.
    fs::create_directories(folder, error);
    if (error) return fail(error.message());
    if (auto written = write_file(folder / file_name_of(entry.label), launcher_script(exe, entry.switch_words), kExecutable);
        !written)
      return written;
  }
  return ok();
}

/* ---------- Nemo ---------- */

Status write_nemo(const MenuPlaces& places, const std::vector<Entry>& all, const fs::path& launchers) {
  const fs::path folder = places.data_home / "nemo" / "actions";
  std::error_code error;
  fs::create_directories(folder, error);
  if (error) return fail(error.message());
  // File names come from ids, so a language change overwrites them in place. This clears files
  // whose id has since left the verb table.
  remove_ours(folder, ".nemo_action");
  for (const auto& entry : all) {
    std::string text = "[Nemo Action]\n"
                       "Active=true\n"
                       "Name=" + key_value(flat_label(entry)) + "\n"
                       "Comment=" + key_value(flat_label(entry)) + "\n"
                       "Exec=" + glib_quote((launchers / entry.id).string()) + " %F\n"
                       "Selection=notnone\n";
    // An entry for images is limited by MIME type, while the others accept any extension.
    text += entry.images_only ? "Mimetypes=image/*;\n" : "Extensions=any;\n";
    if (auto written = write_file(folder / (kOurPrefix + entry.id + ".nemo_action"), text, kPlain); !written)
      return written;
  }
  return ok();
}

/* ---------- Dolphin ---------- */

Status write_dolphin(const MenuPlaces& places, const fs::path& launchers) {
  const fs::path folder = places.data_home / "kio" / "servicemenus";
  std::error_code error;
  fs::create_directories(folder, error);
  if (error) return fail(error.message());
  remove_ours(folder, ".desktop");
  // Walks the verb table and not the flat entries, because one service menu file holds a whole
  // verb with its items as actions. The ids are the same as in entries(), so they match the
  // launchers' file names.
  for (const Verb& verb : shell_verb_table()) {
    std::vector<Entry> items;
    if (verb.items.empty()) {
      items.push_back({verb.id, "", core::tr(verb.label), verb.switch_words, verb.images_only});
    } else {
      for (const auto& item : verb.items) items.push_back({item.id, core::tr(verb.label), item.label, item.switch_words, verb.images_only});
    }
    std::string text = "[Desktop Entry]\n"
                       "Type=Service\n"
                       "X-KDE-ServiceTypes=KonqPopupMenu/Plugin\n";
    text += verb.images_only ? "MimeType=image/*;\n" : "MimeType=all/allfiles;\n";
    if (!verb.items.empty()) text += "X-KDE-Submenu=" + key_value(core::tr(verb.label)) + "\n";
    text += "Actions=";
    // Each id listed here needs a "Desktop Action" group of the same name, which the loop further
    // down writes from the same list.
    for (const auto& item : items) text += item.id + ";";
    text += "\n";
    for (const auto& item : items) {
      text += "\n[Desktop Action " + item.id + "]\n"
              "Name=" + key_value(item.label) + "\n"
              "Exec=" + desktop_exec_quote((launchers / item.id).string()) + " %F\n";
    }
    // KIO runs only service menus that are executable.
    if (auto written = write_file(folder / (kOurPrefix + verb.id + ".desktop"), text, kExecutable); !written)
      return written;
  }
  return ok();
}

/* ---------- Thunar ---------- */

using XmlDoc = std::unique_ptr<xmlDoc, decltype(&xmlFreeDoc)>;

// Gives the text of the first unique-id element, or an empty string when the action has none; such
// an action does not match our prefix and is kept.
std::string unique_id_of(xmlNodePtr action) {
  for (xmlNodePtr child = action->children; child; child = child->next) {
    if (child->type != XML_ELEMENT_NODE || xmlStrcmp(child->name, BAD_CAST "unique-id") != 0) continue;
    // xmlNodeGetContent hands over an allocated copy. The returned string is built from it before
    // the pointer frees it.
    std::unique_ptr<xmlChar, decltype(xmlFree)> text(xmlNodeGetContent(child), xmlFree);
    return text ? reinterpret_cast<const char*>(text.get()) : "";
  }
  return {};
}

// Drops our actions (by their unique-id); gives the document, or none when it does not parse.
XmlDoc thunar_document(const fs::path& file, bool& unreadable) {
  unreadable = false;
  std::error_code error;
  // With no file yet, the caller gets a new document with an empty "actions" root to add to.
  if (!fs::exists(file, error)) {
    XmlDoc doc(xmlNewDoc(BAD_CAST "1.0"), xmlFreeDoc);
    xmlDocSetRootElement(doc.get(), xmlNewNode(nullptr, BAD_CAST "actions"));
    return doc;
  }
  // Dropping blank nodes lets the formatted dump in save_thunar indent the document afresh. NONET
  // keeps the parser from fetching anything over the network.
  XmlDoc doc(xmlReadFile(file.c_str(), nullptr, XML_PARSE_NONET | XML_PARSE_NOBLANKS), xmlFreeDoc);
  xmlNodePtr root = doc ? xmlDocGetRootElement(doc.get()) : nullptr;
  // A file that parses but has another root element counts as unreadable too. The null document
  // keeps both callers from saving over it.
  if (!root || xmlStrcmp(root->name, BAD_CAST "actions") != 0) {
    unreadable = true;
    return XmlDoc(nullptr, xmlFreeDoc);
  }
  for (xmlNodePtr child = root->children; child;) {
    // Taken before the node may be freed, since its next pointer is gone afterwards.
    xmlNodePtr next = child->next;
    if (child->type == XML_ELEMENT_NODE && xmlStrcmp(child->name, BAD_CAST "action") == 0 &&
        unique_id_of(child).starts_with(kOurPrefix)) {
      xmlUnlinkNode(child);
      xmlFreeNode(child);
    }
    child = next;
  }
  return doc;
}

Status save_thunar(const fs::path& file, xmlDocPtr doc) {
  xmlChar* bytes = nullptr;
  int size = 0;
  xmlDocDumpFormatMemoryEnc(doc, &bytes, &size, "UTF-8", 1);
  if (!bytes) return fail(std::generic_category().message(ENOMEM));
  // Copies the dump by its length, so libxml's buffer can be freed before the write, whichever way
  // that ends.
  std::string text(reinterpret_cast<const char*>(bytes), static_cast<std::size_t>(size));
  xmlFree(bytes);
  return write_file(file, text, kPlain);
}

Status write_thunar(const MenuPlaces& places, const std::vector<Entry>& all, const fs::path& launchers) {
  const fs::path file = places.config_home / "Thunar" / "uca.xml";
  std::error_code error;
  fs::create_directories(file.parent_path(), error);
  if (error) return fail(error.message());
  bool unreadable = false;
  XmlDoc doc = thunar_document(file, unreadable);
  // Reported as success, so a Thunar file we cannot read does not make the whole registration
  // fail.
  if (unreadable) return ok();  // the user's file, as it is
  xmlNodePtr root = xmlDocGetRootElement(doc.get());
  for (const auto& entry : all) {
    // New actions are appended after those already in the file, so the user's own keep their order
    // and come first.
    xmlNodePtr action = xmlNewChild(root, nullptr, BAD_CAST "action", nullptr);
    auto add = [&](const char* name, const std::string& text) {
      // xmlNewTextChild escapes & and < in the text; xmlNewChild would expect them to be escaped
      // already.
      xmlNewTextChild(action, nullptr, BAD_CAST name, BAD_CAST text.c_str());
    };
    add("icon", "");
    add("name", entry.label);
    add("submenu", entry.group_label);
    add("unique-id", kOurPrefix + entry.id);
    add("command", glib_quote((launchers / entry.id).string()) + " %F");
    add("description", flat_label(entry));
    add("range", "");
    add("patterns", "*");
    // Thunar reads these empty elements as flags for the kinds of file an action is offered on.
    if (entry.images_only) {
      xmlNewChild(action, nullptr, BAD_CAST "image-files", nullptr);
    } else {
      for (const char* kind : {"audio-files", "image-files", "other-files", "text-files", "video-files"})
        xmlNewChild(action, nullptr, BAD_CAST kind, nullptr);
    }
  }
  return save_thunar(file, doc.get());
}

void remove_thunar(const MenuPlaces& places) {
  const fs::path file = places.config_home / "Thunar" / "uca.xml";
  std::error_code error;
  // Without this test thunar_document would supply a new document, and removal would create a file
  // where there was none.
  if (!fs::exists(file, error)) return;
  bool unreadable = false;
  XmlDoc doc = thunar_document(file, unreadable);
  if (doc) (void)save_thunar(file, doc.get());
}

// A value that is unset, empty or relative is passed over in favour of the fallback below HOME.
// With HOME=/home/u and no XDG_DATA_HOME the data place is /home/u/.local/share; without HOME it
// is /.local/share.
fs::path xdg_place(const char* variable, const char* fallback) {
  const char* value = std::getenv(variable);
  if (value && value[0] == '/') return value;
  const char* home = std::getenv("HOME");
  return fs::path(home ? home : "/") / fallback;
}

}  // namespace

MenuPlaces default_menu_places() {
  return {xdg_place("XDG_DATA_HOME", ".local/share"), xdg_place("XDG_CONFIG_HOME", ".config")};
}

fs::path launcher_folder(const MenuPlaces& places) { return places.data_home / "vtcdn-verbs"; }

Status write_file_manager_menus(const MenuPlaces& places, const std::string& exe) {
  const auto all = entries();
  const fs::path launchers = launcher_folder(places);
  // Clears launchers of ids that are no longer in the table.
  if (auto made = fresh_folder(launchers); !made) return made;
  for (const auto& entry : all) {
    if (auto written = write_file(launchers / entry.id, launcher_script(exe, entry.switch_words), kExecutable); !written)
      return written;
  }
  // Takes the program's path and not the launcher folder, because its scripts start the program
  // directly.
  if (auto written = write_nautilus(places, all, exe); !written) return written;
  if (auto written = write_nemo(places, all, launchers); !written) return written;
  if (auto written = write_dolphin(places, launchers); !written) return written;
  return write_thunar(places, all, launchers);
}

// Errors are passed over so that one place that cannot be cleaned does not keep the others from
// being tried. The launcher and script folders go with everything in them; the two shared folders
// lose just the files that match our prefix and suffix.
void remove_file_manager_menus(const MenuPlaces& places) {
  std::error_code error;
  fs::remove_all(launcher_folder(places), error);
  fs::remove_all(places.data_home / "nautilus" / "scripts" / kScriptsFolder, error);
  remove_ours(places.data_home / "nemo" / "actions", ".nemo_action");
  remove_ours(places.data_home / "kio" / "servicemenus", ".desktop");
  remove_thunar(places);
}

}  // namespace vt::shell
