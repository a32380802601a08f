/*
 * Carries out the account commands: list, add, cancel an add, and switch. Adding saves a new
 * entry, remembers which account was active before it, and switches to the new one; cancelling
 * takes that remembered id, removes the unfinished entry if it has no key, and switches back. The
 * remembered id is shared by the whole process behind a mutex, and a plain switch clears it.
 * Changes to the list go through core::update_settings, and the commands that switch accounts do
 * their work inside run_blocking.
 */
#include "desktop/service/accounts_commands/accounts_commands.h"

#include <sys/stat.h>
#include <unicode/locid.h>
#include <unicode/unistr.h>

#include <algorithm>
#include <mutex>
#include <set>

#include "base/build_settings.h"
#include "desktop/core/settings/accounts.h"
#include "desktop/core/settings/settings.h"
#include "desktop/sync/accounts_switch/accounts_switch.h"
#include "desktop/sync/engine/engine.h"

namespace vt::service {
namespace {

std::mutex ADDING_ACCOUNT_LOCK;
// Holds the id of the account that was active before the add began, not the id of the new one;
// empty when no add is under way.
std::optional<std::string> ADDING_ACCOUNT;  // guarded by ADDING_ACCOUNT_LOCK

void set_adding_account(std::string id) {
  std::lock_guard lock(ADDING_ACCOUNT_LOCK);
  ADDING_ACCOUNT = std::move(id);
}

std::optional<std::string> take_adding_account() {
  std::lock_guard lock(ADDING_ACCOUNT_LOCK);
  // Reading and clearing happen under one lock, so of two cancels at the same time only one gets
  // the id.
  return std::exchange(ADDING_ACCOUNT, std::nullopt);
}

// Unicode default full lower-casing, final sigma included, no locale rules.
std::string lower(const std::string& text) {
  std::string out;
  icu::UnicodeString::fromUTF8(text).toLower(icu::Locale::getRoot()).toUTF8String(out);
  return out;
}

bool path_exists(const std::string& path) {
  struct stat info {};
  // Any failure of stat counts as "not there", not just a missing file.
  return ::stat(path.c_str(), &info) == 0;
}

std::string hex8(std::uint32_t n) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string out(8, '0');
  // Digits are filled in from the right, four bits at a time, and the zeros already in place pad
  // the rest: 0x1a2b gives "00001a2b".
  for (int i = 7; i >= 0; --i, n >>= 4) out[static_cast<size_t>(i)] = kDigits[n & 0xf];
  return out;
}

Result<Json> null_or(Status status) {
  // Success has no value to report and becomes JSON null; an error is passed on.
  if (!status) return status.error();
  return Json(nullptr);
}

}  // namespace

std::optional<std::string> adding_account() {
  std::lock_guard lock(ADDING_ACCOUNT_LOCK);
  return ADDING_ACCOUNT;
}

void clear_adding_account() { (void)take_adding_account(); }

std::string new_account_id(WallTime now, const std::vector<core::Account>& taken) {
  auto since_epoch = std::chrono::duration_cast<std::chrono::nanoseconds>(now.time_since_epoch()).count();
  // A time before the epoch starts at 0. Otherwise the low 32 bits of the nanoseconds are kept,
  // which repeat about every 4.3 s, so uniqueness rests on the search through the taken ids.
  // Counting up from ffffffff wraps to 00000000.
  auto n = static_cast<std::uint32_t>(since_epoch < 0 ? 0 : static_cast<std::uint64_t>(since_epoch));
  auto used = [&](const std::string& id) {
    return std::any_of(taken.begin(), taken.end(), [&](const core::Account& a) { return a.id == id; });
  };
  // Two accounts with one id would share a key and a sync root; the list can never hold
  // all 2^32 ids, so moving on always ends.
  std::string id = hex8(n);
  while (used(id)) id = hex8(++n);
  return id;
}

std::string first_free_sync_folder(const core::Settings& settings, const platform::KnownFolders& folders) {
  std::set<std::string> in_use;
  // Folders are compared in lower case, so two spellings that differ only in case count as the
  // same folder.
  for (const auto& account : settings.accounts) in_use.insert(lower(account.sync_folder));
  for (std::uint64_t n = 2; n <= 99; ++n) {
    std::string candidate = core::default_sync_folder(folders, n);
    // A number is passed over when an account uses its folder or when something already exists at
    // that path, even if no account knows of it.
    if (in_use.count(lower(candidate)) || path_exists(candidate)) continue;
    return candidate;
  }
  return core::default_sync_folder(folders, 100);
}

Result<Json> accounts_list(core::App& app) {
  auto settings = core::load_settings(app.folders);
  if (!settings) return settings.error();
  // The lookup gets a copy, so any change it makes to the record can show in this answer but is
  // not saved. The active flag below still compares with the id as loaded.
  core::Settings view = *settings;
  sync::find_account(view, settings->active);
  Json list = Json::array();
  for (const auto& account : view.accounts) {
    // A key that cannot be read shows the account as signed out instead of failing the whole list.
    auto key = app.keys.api_key_for(account.id);
    list.push_back(Json{{"id", account.id},
                        {"name", account.name},
                        {"server", account.server},
                        {"folder", account.sync_folder},
                        {"active", account.id == settings->active},
                        {"signed_in", key && key->has_value()}});
  }
  return list;
}

Json account_adding() {
  auto id = adding_account();
  return id ? Json(*id) : Json(nullptr);
}

Result<Json> account_add(core::App& app, const Clock& clock) {
  return app.runtime.run_blocking([&app, &clock]() -> Result<Json> {
    auto loaded = core::load_settings(app.folders);
    if (!loaded) return loaded.error();
    // Looking at the disk happens before the settings lock is taken.
    const std::string folder = first_free_sync_folder(*loaded, app.folders);

    std::string id, previous;
    auto saved = core::update_settings(app.folders, [&](core::Settings& settings) {
      // The id is picked inside the update, against the list being changed, so an account added
      // since the load above is taken into account.
      id = new_account_id(clock.wall_now(), settings.accounts);
      settings.accounts.push_back(core::Account{id, "", std::string(build::kApiBase), folder, {}});
      previous = settings.active;
      return ok();
    });
    if (!saved) return saved.error();
    // Recorded only once the new entry is saved, and before the switch, so that a cancel can still
    // go back if the switch fails.
    set_adding_account(previous);
    return null_or(sync::switch_active_account(app, id));
  });
}

Result<Json> account_cancel_add(core::App& app) {
  // With no add under way, cancelling succeeds and changes nothing.
  auto previous = take_adding_account();
  if (!previous) return Json(nullptr);
  return app.runtime.run_blocking([&app, previous = *previous]() -> Result<Json> {
    auto loaded = core::load_settings(app.folders);
    if (!loaded) return loaded.error();
    const std::string current = loaded->active;
    auto key = app.keys.api_key_for(current);
    const bool signed_in = key && key->has_value();
    // An account that has received its key is kept, and only the switch back takes place. The
    // entry to return to is never the one removed.
    if (!signed_in && current != previous) {
      std::string before;
      bool selected = false;
      auto saved = core::update_settings(app.folders, [&](core::Settings& settings) {
        before = settings.active;
        // Another command made a different account active meanwhile: leave the list alone.
        if (settings.active != current) return ok();
        // The previous account is looked up before the current entry is erased, and the result
        // tells the failure path below whether there is a selection to undo.
        selected = sync::find_account(settings, previous);
        std::erase_if(settings.accounts, [&](const core::Account& a) { return a.id == current; });
        return ok();
      });
      if (!saved) {
        // The list was not saved, so the active account is put back to the one seen at the start
        // of the update. If the callback left early, selected is still false and nothing is
        // undone.
        if (selected) core::set_active_account(before);
        return saved.error();
      }
    }
    return null_or(sync::switch_active_account(app, previous));
  });
}

Result<Json> account_switch(core::App& app, const std::string& id) {
  // Choosing an account ends a pending add: a later cancel finds no id and leaves the chosen
  // account active.
  clear_adding_account();
  return app.runtime.run_blocking([&app, id] { return null_or(sync::switch_active_account(app, id)); });
}

}  // namespace vt::service
