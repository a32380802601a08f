// The state of the sync as the notification area shows it: one line of text and a level that
// picks the icon's picture and the colour of the popup's dot.
#pragma once

#include <string>

#include "desktop/core/app/app.h"
#include "desktop/sync/tables/status_records.h"

namespace vt::shell {

// "off", "warn", "error", "paused", "busy" or "ok".
struct TrayStatus {
  std::string text;  // translated and filled
  std::string level;
  bool operator==(const TrayStatus&) const = default;
};

// What a running engine's snapshot says, by the first of eleven rows that applies: held
// deletions, a lost connection, an automatic pause, the user's pause, the engine's pause,
// listing, connecting, uploads, downloads, problem files, all in sync.
TrayStatus tray_status_of(const sync::SyncSnapshot& snapshot);

// The status now: the running engine's snapshot, or without an engine whether the active
// account has a stored key ("Синхронизация не запущена") or not ("Не выполнен вход"; also when
// the key store fails).
TrayStatus tray_status(core::App& app);

// The `paused` member of the settings file; false when it cannot be read.
bool read_paused_setting(core::App& app);

}  // namespace vt::shell
