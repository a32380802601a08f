// The settings file: settings.json in the application's folder of the roaming application
// data. Nothing caches the record: whoever needs a setting loads it afresh, and whoever
// changes one goes through update_settings so that no change silently reverts another.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>

#include "base/result.h"
#include "desktop/core/settings/settings_record.h"
#include "platform/known_folders.h"

namespace vt::core {

// Why the settings file (or the key store, whose failures share this vocabulary) failed.
enum class SettingsErrorKind {
  Io,        // reading, creating the folder, writing; also a repeated key-store failure
  Json,      // the file is not a valid record
  Path,      // the roaming application data folder cannot be determined
  KeyStore,  // the credential store failed
};

struct SettingsError {
  SettingsErrorKind kind = SettingsErrorKind::Io;
  std::string text;  // Io: a plain text (when os_error is 0); Json: the reader's message;
                     // KeyStore: the store's own failure text
  int os_error = 0;  // Io from the system: the errno value
  std::uint64_t line = 0;    // Json: where the reader stopped
  std::uint64_t column = 0;

  static SettingsError io(int os_error);
  static SettingsError io_text(std::string text);
  static SettingsError json(std::string message, std::uint64_t line, std::uint64_t column);
  static SettingsError path();
  static SettingsError key_store(std::string text);
};

// The text a user sees: Io "<system message> (os error N)" or the plain text; Json
// "<message> at line L column C"; Path "unknown path"; KeyStore the translated
// "Хранилище ключей Windows: " and the store's text.
std::string fmt_settings_error(const SettingsError& error);

// The failure value callers receive. Kinds: Io -> FailureKind::Io (code = errno),
// Json -> Parse, Path -> NotFound, KeyStore -> Unavailable; the message is fmt_settings_error.
Failure settings_failure(const SettingsError& error);

// "<folder>/com.varnotek.cdn.desktop/settings.json" for a roaming application data folder;
// the readers that work without the shell (process entry, uninstaller) start from
// platform::appdata_from_environment().
std::filesystem::path settings_file_in(const std::filesystem::path& roaming_folder);

// The full path of the file; fails with Path when the roaming folder is unknown.
Result<std::filesystem::path> settings_path(const platform::KnownFolders& folders);

// The record as the text states it, before any account rule is applied; a Json failure
// names the first fault with its line and column.
Result<Settings> parse_settings(std::string_view content);

// The record as it will be written: two-space indentation, members in their fixed order,
// no line break after the closing brace.
std::string write_settings_json(const Settings& settings);

// The record of the file, normalised (see accounts.h). With no file it is the default record
// and nothing is created; any other failure to read is Io, never the defaults, so a save
// after a passing fault cannot wipe the user's accounts.
Result<Settings> load_settings(const platform::KnownFolders& folders);

// Writes a normalised copy of `settings` (the caller's record stays as it was). The new
// content goes to a temporary file in the same folder that is then renamed over the old
// one, so a crash never leaves a cut file. A file without any write permission is left
// alone and reported as Io.
Status save_settings(const platform::KnownFolders& folders, const Settings& settings);

// A change to the loaded record; a failure leaves the file as it was.
using SettingsChange = std::function<Status(Settings& settings)>;

// Load, change, save as one step under the process-wide settings lock; gives the record as
// written. This is how every setter and background writer changes a setting.
//
// Lock rule: load_settings, save_settings and update_settings all hold the same
// process-wide lock while they touch the file, so each sees either the whole effect of an
// update or none of it, and the active account they publish follows the order of the
// file's writes. `change` runs under that lock: it only edits the record. It must not do
// network work, stop or start the engine, switch accounts or touch the settings again
// (a nested settings call on the same thread fails with Io rather than deadlocking).
// The lock is taken before the active-account lock and before the language lock.
Result<Settings> update_settings(const platform::KnownFolders& folders, const SettingsChange& change);

// Tests: runs on the caller's thread whenever load_settings has read the file and let go of the
// lock, the moment at which another writer can come between a read and a later save. A test
// makes a change there to show that a setter loses none. None by default; set it only while no
// other thread touches the settings.
void set_settings_read_hook(std::function<void()> hook);

}  // namespace vt::core
