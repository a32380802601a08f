/*
 * Holds the static description of the commands and events that pages use: a command's name, its
 * arguments, when it answers, and a text of labels such as "main" or "main send". build_table
 * writes the rows out once, page_commands keeps them for the life of the process, and
 * find_page_command looks a name up by binary search. That search ties the parts together, since
 * it works just as long as the rows stay sorted by name.
 */
#include "desktop/commands/dispatcher/command_table.h"

#include <algorithm>

namespace vt::commands {
namespace {

using webshell::ArgSpec;
using webshell::ArgType;

// Short names for the values of the third column, which keep a row of the table on one line.
constexpr Answers now = Answers::AtOnce;
constexpr Answers later = Answers::WhenDone;

// These helpers make the argument specs of the table. The opt_ forms set the third member to true,
// which marks the argument as optional; the others leave it at its default.
ArgSpec str(const char* name) { return {name, ArgType::String}; }
ArgSpec opt_str(const char* name) { return {name, ArgType::String, true}; }
ArgSpec flag(const char* name) { return {name, ArgType::Boolean}; }
ArgSpec u8(const char* name) { return {name, ArgType::U8}; }
ArgSpec u32(const char* name) { return {name, ArgType::U32}; }
ArgSpec u64(const char* name) { return {name, ArgType::U64}; }
ArgSpec opt_u64(const char* name) { return {name, ArgType::U64, true}; }
ArgSpec i64(const char* name) { return {name, ArgType::I64}; }
ArgSpec number(const char* name) { return {name, ArgType::Number}; }
ArgSpec strings(const char* name) { return {name, ArgType::StringArray}; }
ArgSpec ids(const char* name) { return {name, ArgType::I64Array}; }
ArgSpec present(const char* name) { return {name, ArgType::Present}; }

// Rows must stay in ascending byte order of their names, because nothing sorts them afterwards. An
// underscore comes before the lowercase letters, so "account_switch" stands before "accounts_list"
// and "set_auto_update" before "set_autostart"; a digit comes before both, so "i18n_info" precedes
// "install_update". A row put in the wrong place still compiles, but a lookup may then miss it or
// its neighbours. The argument names are part of the contract with the callers, so renaming one
// breaks the calls that use the old name.
std::vector<CommandSpec> build_table() {
  std::vector<CommandSpec> table = {
      {"about_info", {}, later, "main"},
      {"account_add", {}, later, "main"},
      {"account_adding", {}, now, "main"},
      {"account_cancel_add", {}, later, "main"},
      {"account_remove", {str("id")}, later, "main"},
      {"account_switch", {str("id")}, later, "main"},
      {"accounts_list", {}, now, "main"},
      {"app_info", {}, now, "main"},
      {"check_update", {}, later, "main"},
      {"clear_log", {}, now, "main"},
      {"confirm_delete", {}, now, "main"},
      {"conflict_resolve", {u64("id"), str("action")}, later, "main"},
      {"conflicts_list", {}, now, "main"},
      {"copy_signed", {str("url")}, later, "main"},
      {"copy_text", {str("text")}, now, "main send"},
      {"device_login_cancel", {}, now, "main"},
      {"device_login_poll", {}, later, "main"},
      {"device_login_start", {str("server")}, later, "main"},
      {"eula_text", {str("lang")}, now, "main"},
      {"file_versions", {str("url")}, later, "main"},
      {"i18n_info", {}, now, "main send"},
      {"install_update", {}, later, "main"},
      {"open_sync_folder", {}, now, "main"},
      {"open_url", {str("url")}, now, "main send"},
      {"pick_folder", {}, later, "main"},
      {"qr_svg", {str("text")}, now, "main send"},
      {"quota", {}, later, "main"},
      {"restore_deleted", {}, now, "main"},
      {"restore_version", {str("url"), i64("id")}, later, "main"},
      {"reveal", {str("path")}, now, "main"},
      {"save_version", {i64("id"), str("name")}, later, "main"},
      {"search_files", {str("query")}, now, "main"},
      {"send_add", {strings("paths")}, later, "main"},
      {"send_describe", {strings("paths")}, now, "send"},
      {"send_pick", {}, now, "send"},
      {"send_run",
       {strings("paths"), str("domain"), str("sub"), flag("overwrite"), flag("webp"), opt_u64("ttl"), str("format")},
       now, "send"},
      {"send_take", {}, now, "send"},
      {"set_auto_pause_settings", {flag("metered"), flag("battery")}, now, "main"},
      {"set_auto_update", {flag("enabled")}, now, "main"},
      {"set_autostart", {flag("enabled")}, now, "main"},
      {"set_clip_settings", {str("hotkey"), str("subfolder")}, now, "main"},
      {"set_copy_after", {flag("enabled")}, now, "main"},
      {"set_delete_guard", {u32("limit")}, now, "main"},
      {"set_direct_upload", {flag("on")}, now, "main"},
      {"set_domain_hidden", {str("domain"), flag("hidden")}, later, "main"},
      {"set_download_limit", {u64("kbps")}, now, "main"},
      {"set_exclude", {strings("patterns")}, now, "main"},
      {"set_free_after", {u32("days")}, now, "main"},
      {"set_language", {str("language")}, now, "main"},
      {"set_notifications", {flag("enabled")}, now, "main"},
      {"set_paused", {flag("paused")}, now, "main"},
      {"set_schedule", {flag("on"), u8("from"), u8("to"), u64("uploadKbps"), u64("downloadKbps")}, now, "main"},
      {"set_shot_quick", {flag("on")}, now, "main"},
      {"set_shot_settings", {str("hotkey"), str("domain"), str("subfolder")}, now, "main"},
      {"set_signed_ttl", {u64("seconds")}, now, "main"},
      {"set_strip_meta", {flag("on")}, now, "main"},
      {"set_sync_folder", {str("folder")}, later, "main"},
      {"set_upload_limit", {u64("kbps")}, now, "main"},
      {"share_create", {str("url"), opt_u64("ttl"), opt_str("password"), opt_u64("maxDownloads"), opt_str("name")},
       later, "main"},
      {"share_remove", {i64("id")}, later, "main"},
      {"share_update", {i64("id"), present("patch")}, later, "main"},
      {"shares_list", {}, later, "main"},
      {"shot_cancel", {}, now, "shot"},
      {"shot_copy", {}, now, "shot"},  // raw body: PNG bytes
      {"shot_domains", {}, now, "main"},
      {"shot_finish", {u32("x"), u32("y"), u32("w"), u32("h")}, now, "shot"},
      {"shot_info", {}, now, "shot"},
      {"shot_show", {}, now, "shot"},
      {"shot_upload", {}, now, "shot"},  // raw body: PNG bytes
      {"sign_in", {str("server"), str("key")}, later, "main"},
      {"sign_out", {}, later, "main"},
      {"status", {}, later, "main"},
      {"sync_domains", {}, now, "main"},
      {"sync_now", {}, now, "main"},
      {"sync_status", {}, now, "main"},
      {"take_open", {}, now, "main"},
      {"take_qr", {}, now, "main"},
      {"take_screenshot", {}, now, "main"},
      {"test_notification", {}, now, "main"},
      {"trash_items", {}, later, "main"},
      {"trash_purge", {ids("ids"), flag("all")}, later, "main"},
      {"trash_restore", {ids("ids")}, later, "main"},
      {"tray_do", {str("id")}, now, "traymenu"},
      {"tray_fit", {number("width"), number("height")}, now, "traymenu"},
      {"tray_hide", {}, now, "traymenu"},
      {"tray_info", {}, now, "traymenu"},
      {"update_status", {}, now, "main"},
      {"upload_clipboard", {}, now, "main"},
      {"upload_files", {}, later, "main"},
  };
  return table;
}

}  // namespace

// The table is built on the first call, and the language makes that initialisation safe across
// threads. It is const and stays in place until the process ends, so references and pointers into
// it remain valid.
const std::vector<CommandSpec>& page_commands() {
  static const std::vector<CommandSpec> table = build_table();
  return table;
}

// Gives a pointer into the shared table, which the caller must not free, or nullptr for an unknown
// name. Names are matched exactly, with their case.
const CommandSpec* find_page_command(std::string_view name) {
  const auto& table = page_commands();
  // Finds the first row whose name is not less than the key, which need not be a match. "quota"
  // lands on its own row, "quit" lands on "quota" as well, and "zoom" runs past the last row.
  auto it = std::lower_bound(table.begin(), table.end(), name,
                             [](const CommandSpec& spec, std::string_view key) { return spec.name < key; });
  // The end test has to come first, as there is no row to read there. The name comparison then
  // turns a near miss such as "quit" into nullptr.
  if (it == table.end() || it->name != name) return nullptr;
  return &*it;
}

// Pairs an event name with a label of the kind the commands use, or with "*". The order carries no
// meaning here, as the list is handed out whole and not searched. Like the command table it is
// built once and kept.
const std::vector<EventSpec>& page_events() {
  static const std::vector<EventSpec> events = {
      {"account-changed", "main"}, {"navigate", "main"},       {"open-file", "main"},
      {"show-qr", "main"},         {"tray-open", "traymenu"},  {"tray-refresh", "traymenu"},
      {"send-files", "send"},      {"send-progress", "*"},     {"send-done", "*"},
      {"un-progress", "*"},
  };
  return events;
}

}  // namespace vt::commands
