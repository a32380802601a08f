#include "desktop/shell/tray/tray_refresh.h"

#include <mutex>

#include "desktop/core/i18n/i18n.h"
#include "desktop/shell/tray/tray_pictures.h"
#include "desktop/shell/tray/tray_status.h"

namespace vt::shell {
namespace {

constexpr auto kRefreshEvery = std::chrono::milliseconds(2000);

// Never destroyed: a refresh may still run on another thread while the process exits.
std::mutex& TRAY_STATE_KEY_MUTEX = *new std::mutex;
std::string& TRAY_STATE_KEY = *new std::string;

bool key_is_stored(const std::string& key) {
  std::lock_guard lock(TRAY_STATE_KEY_MUTEX);
  return TRAY_STATE_KEY == key;
}

// False when `key` was already the stored one.
bool store_key(const std::string& key) {
  std::lock_guard lock(TRAY_STATE_KEY_MUTEX);
  if (TRAY_STATE_KEY == key) return false;
  TRAY_STATE_KEY = key;
  return true;
}

}  // namespace

std::string tray_state_key() {
  std::lock_guard lock(TRAY_STATE_KEY_MUTEX);
  return TRAY_STATE_KEY;
}

void reset_tray_state_key() {
  std::lock_guard lock(TRAY_STATE_KEY_MUTEX);
  TRAY_STATE_KEY.clear();
}

void tray_refresh(core::App& app, webshell::Tray* tray) {
  const TrayStatus status = tray_status(app);
  const bool paused = read_paused_setting(app);
  std::string key = status.text + "|" + status.level + "|" + (paused ? "true" : "false") + "|" + core::current_lang();
  if (!store_key(key)) return;

  app.emit("traymenu", "tray-refresh");
  if (!tray) return;
  auto apply = [tray, key, status] {
    // A later refresh stored its key meanwhile: its own job carries the newer state.
    if (!key_is_stored(key)) return;
    (void)tray->set_tooltip("main", "Varnotek CDN — " + status.text);
    (void)tray->set_image("main", tray_picture(status.level));
  };
  if (app.run_on_main) {
    app.run_on_main(std::move(apply));
  } else {
    apply();
  }
}

TrayRefreshLoop::TrayRefreshLoop(core::App& app, webshell::Tray* tray)
    : thread_([this, &app, tray] {
        do {
          tray_refresh(app, tray);
        } while (app.sleeper->sleep_for(kRefreshEvery, &stop_));
      }) {}

TrayRefreshLoop::~TrayRefreshLoop() {
  stop_.request_stop();
  if (thread_.joinable()) thread_.join();
}

}  // namespace vt::shell
