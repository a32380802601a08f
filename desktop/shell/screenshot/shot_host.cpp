#include "desktop/shell/screenshot/shot_host.h"


namespace vt::shell {
namespace {

// Filled once at start-up, before any capture or command can reach it.
ShotHost& host_slot() {
  static auto* const host = new ShotHost;  // never destroyed: capture workers may outlive exit
  return *host;
}

}  // namespace

webshell::WindowRecord shot_window_record() {
  webshell::WindowRecord record;
  record.label = kShotWindow;
  record.page = "shot.html";
  record.title = "Varnotek CDN";
  record.centred = false;
  record.decorations = false;
  // Window managers refuse full screen to a window of fixed size; without a frame nobody can
  // resize it anyway.
  record.resizable = true;
  record.maximizable = false;
  record.always_on_top = true;
  record.skip_taskbar = true;
  record.shadow = false;
  record.visible = false;
  record.create_at_start = false;
  return record;
}

void set_shot_host(ShotHost host) { host_slot() = std::move(host); }
const ShotHost& shot_host() { return host_slot(); }

}  // namespace vt::shell
