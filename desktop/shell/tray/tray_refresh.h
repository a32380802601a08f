// Keeps the notification-area icon "main" and an open tray popup in step with the sync: the
// status is computed often (every 2 s and right after a change that shows there), but only a
// change of text, level, pause setting or language reaches the icon and the popup.
#pragma once

#include <memory>
#include <string>
#include <thread>

#include "base/stop_signal.h"
#include "desktop/core/app/app.h"
#include "webshell/tray.h"

namespace vt::shell {

// Any thread. When the state key (text|level|paused|language) differs from the one stored
// last, stores it, emits "tray-refresh" to "traymenu" and, on the main thread, gives the icon
// the tooltip "Varnotek CDN — {text}" and the level's picture. Two refreshes that race may
// reach the main thread in either order: only the one whose key is still the stored one is
// applied there, so the icon never ends on an older state than the key says. `tray` may be
// null (no icon), as may the icon "main" be missing.
void tray_refresh(core::App& app, webshell::Tray* tray);

// The key stored last; empty before the first refresh.
std::string tray_state_key();
// Forgets the stored key, so the next refresh applies (tests).
void reset_tray_state_key();

// The refresh thread: a refresh at once and then every 2 s on the application's sleeper,
// until the owner goes.
class TrayRefreshLoop {
 public:
  TrayRefreshLoop(core::App& app, webshell::Tray* tray);
  ~TrayRefreshLoop();
  TrayRefreshLoop(const TrayRefreshLoop&) = delete;
  TrayRefreshLoop& operator=(const TrayRefreshLoop&) = delete;

 private:
  StopSignal stop_;
  std::thread thread_;
};

}  // namespace vt::shell
