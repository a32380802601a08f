/*
 * Loads, saves and updates the settings file, and turns settings errors into text and failures.
 * The public functions first refuse a nested call, then take the process-wide lock and leave the
 * work to load_locked and save_locked, which expect it to be held. Both normalise the record, so
 * one that is loaded or saved has an entry for its active account, and that id is published as a
 * side effect.
 */
#include "desktop/core/settings/settings.h"

#include <mutex>
#include <system_error>

#include "base/build_settings.h"
#include "desktop/core/i18n/i18n.h"
#include "desktop/core/settings/accounts.h"
#include "desktop/core/settings/settings_file.h"

namespace vt::core {
namespace {

// Serialises every touch of the settings file in this process (see update_settings).
std::mutex SETTINGS_LOCK;
// Set while this thread holds SETTINGS_LOCK, so that a nested call fails instead of hanging.
thread_local bool holding_settings_lock = false;
std::function<void()> READ_HOOK;  // tests only (set_settings_read_hook)

// Ties the thread's flag to the mutex, so every way out of a scope resets both. The flag is set
// once the lock is held and cleared in the destructor's body, before lock_ is destroyed and
// releases the mutex.
class SettingsLockHolder {
 public:
  SettingsLockHolder() : lock_(SETTINGS_LOCK) { holding_settings_lock = true; }
  ~SettingsLockHolder() { holding_settings_lock = false; }
  SettingsLockHolder(const SettingsLockHolder&) = delete;
  SettingsLockHolder& operator=(const SettingsLockHolder&) = delete;

 private:
  std::lock_guard<std::mutex> lock_;
};

Failure nested_call_failure() {
  return settings_failure(
      SettingsError::io_text(tr("Настройки нельзя читать или сохранять во время их изменения")));
}

Settings default_settings(const platform::KnownFolders& folders) {
  Settings settings;
  settings.server = std::string(build::kApiBase);
  settings.sync_folder = default_sync_folder(folders, 1);
  return settings;
}

// Needs SETTINGS_LOCK held. A missing file is not an error and yields the defaults, which are not
// written to disk here. A file that cannot be read or parsed is a failure, so its content is not
// mistaken for defaults and overwritten by an update.
Result<Settings> load_locked(const platform::KnownFolders& folders) {
  auto path = settings_path(folders);
  if (!path) return path.error();
  auto file = read_settings_file(*path);
  Settings settings;
  switch (file.state) {
    case SettingsFileRead::State::Absent:
      settings = default_settings(folders);
      break;
    case SettingsFileRead::State::Failed:
      return settings_failure(SettingsError::io(file.os_error));
    case SettingsFileRead::State::Read: {
      auto parsed = parse_settings(file.content);
      if (!parsed) return parsed.error();
      settings = std::move(*parsed);
      break;
    }
  }
  normalise_settings(settings);
  return settings;
}

// Needs SETTINGS_LOCK held. Works on its own copy and returns the record as it was written, with
// the changes made on the way.
Result<Settings> save_locked(const platform::KnownFolders& folders, Settings copy) {
  // This must come before store_active_account, which does nothing when the active id has no
  // entry. With a blank `active` and no accounts, for example, the first call creates the
  // "default" entry that the second one then fills.
  normalise_settings(copy);
  store_active_account(copy);
  auto path = settings_path(folders);
  if (!path) return path.error();
  std::error_code created;
  // On a first start the folder may not exist yet; one that is already there is not an error.
  std::filesystem::create_directories(path->parent_path(), created);
  if (created) return settings_failure(SettingsError::io(created.value()));
  // A result other than 0 is the system's error number.
  if (int error = replace_settings_file(*path, write_settings_json(copy)))
    return settings_failure(SettingsError::io(error));
  return copy;
}

}  // namespace

SettingsError SettingsError::io(int error) {
  return SettingsError{SettingsErrorKind::Io, {}, error, 0, 0};
}

SettingsError SettingsError::io_text(std::string text) {
  return SettingsError{SettingsErrorKind::Io, std::move(text), 0, 0, 0};
}

SettingsError SettingsError::json(std::string message, std::uint64_t line, std::uint64_t column) {
  return SettingsError{SettingsErrorKind::Json, std::move(message), 0, line, column};
}

SettingsError SettingsError::path() { return SettingsError{SettingsErrorKind::Path, {}, 0, 0, 0}; }

SettingsError SettingsError::key_store(std::string text) {
  return SettingsError{SettingsErrorKind::KeyStore, std::move(text), 0, 0, 0};
}

std::string fmt_settings_error(const SettingsError& error) {
  switch (error.kind) {
    case SettingsErrorKind::Io:
      // An error number of 0 marks an error made by io_text, which brings its own message.
      // Otherwise the system's message is used, with the number added: 2 ends in "(os error 2)".
      if (error.os_error == 0) return error.text;
      return std::system_category().message(error.os_error) + " (os error " +
             std::to_string(error.os_error) + ")";
    case SettingsErrorKind::Json:
      return error.text + " at line " + std::to_string(error.line) + " column " +
             std::to_string(error.column);
    case SettingsErrorKind::Path:
      return "unknown path";
    case SettingsErrorKind::KeyStore:
      return tr("Хранилище ключей Windows") + ": " + error.text;
  }
  return error.text;
}

// Maps each settings error to a general failure kind, so callers can tell a damaged file (Parse)
// from an unknown folder (NotFound) without reading the text. The system error number goes along
// and is 0 when there is none.
Failure settings_failure(const SettingsError& error) {
  FailureKind kind = FailureKind::Io;
  switch (error.kind) {
    case SettingsErrorKind::Io: kind = FailureKind::Io; break;
    case SettingsErrorKind::Json: kind = FailureKind::Parse; break;
    case SettingsErrorKind::Path: kind = FailureKind::NotFound; break;
    case SettingsErrorKind::KeyStore: kind = FailureKind::Unavailable; break;
  }
  return fail(fmt_settings_error(error), kind, error.os_error);
}

std::filesystem::path settings_file_in(const std::filesystem::path& roaming_folder) {
  return roaming_folder / std::string(build::kIdentifier) / "settings.json";
}

Result<std::filesystem::path> settings_path(const platform::KnownFolders& folders) {
  auto roaming = folders.roaming_app_data();
  if (!roaming) return settings_failure(SettingsError::path());
  return settings_file_in(*roaming);
}

Result<Settings> load_settings(const platform::KnownFolders& folders) {
  if (holding_settings_lock) return nested_call_failure();
  // The holder lives only inside the lambda, so the lock is free again before READ_HOOK runs and
  // the hook may itself load or save settings.
  Result<Settings> loaded = [&] {
    SettingsLockHolder hold;
    return load_locked(folders);
  }();
  if (READ_HOOK) READ_HOOK();
  return loaded;
}

void set_settings_read_hook(std::function<void()> hook) { READ_HOOK = std::move(hook); }

// The caller's record is not changed: an entry added or refreshed during the save reaches the
// file, and the caller sees it on the next load.
Status save_settings(const platform::KnownFolders& folders, const Settings& settings) {
  if (holding_settings_lock) return nested_call_failure();
  SettingsLockHolder hold;
  auto saved = save_locked(folders, settings);
  if (!saved) return saved.error();
  return ok();
}

// Reading, changing and writing happen under one hold of the lock, so another thread's save cannot
// fall in between and be lost. `change` runs with the lock held, so it must not load, save or
// update settings itself; on this thread such a call returns the nested-call failure.
Result<Settings> update_settings(const platform::KnownFolders& folders, const SettingsChange& change) {
  if (holding_settings_lock) return nested_call_failure();
  SettingsLockHolder hold;
  auto settings = load_locked(folders);
  if (!settings) return settings.error();
  // A failed change stops before the write, so the file stays as it was.
  if (auto changed = change(*settings); !changed) return changed.error();
  return save_locked(folders, std::move(*settings));
}

}  // namespace vt::core
