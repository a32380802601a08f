/*
 * Takes a screenshot in steps that alternate between a worker and the main thread. The worker has
 * the main thread close an earlier overlay, captures the monitor, encodes it and stores both forms
 * in LAST_SHOT; the main thread then opens the new overlay. The picture is stored before the
 * overlay is requested, so its page has something to load. Failures of the capture or the overlay
 * end in notify_shot_failed.
 */
#include "desktop/shell/screenshot/shot_capture.h"

#include <chrono>
#include <future>
#include <memory>

#include "desktop/core/i18n/i18n.h"
#include "desktop/core/log/notify.h"
#include "desktop/shell/screenshot/last_shot.h"
#include "desktop/shell/screenshot/quick_worker.h"
#include "desktop/shell/screenshot/shot_host.h"
#include "platform/png_codec.h"

namespace vt::shell {
namespace {

using namespace std::chrono_literals;

// Asks the main thread to close an earlier overlay and waits for its answer; a loop that has
// ended never answers, and then there is nothing on the screen to wait for.
bool close_earlier_overlay(core::App& app) {
  const ShotHost& host = shot_host();
  if (!app.run_on_main || !host.close_overlay) return false;
  // Shared with the posted task, because the wait below may give up after two seconds while the
  // task still runs later and sets its answer.
  auto answer = std::make_shared<std::promise<bool>>();
  auto closed = answer->get_future();
  app.run_on_main([answer, close = host.close_overlay] { answer->set_value(close()); });
  if (closed.wait_for(2s) != std::future_status::ready) return false;
  return closed.get();
}

Status capture_and_store(core::App& app, platform::ScreenRect& monitor) {
  const ShotHost& host = shot_host();
  if (!host.capture) return fail(core::tr("Не встроено: {what}", {{"what", "screen capture"}}));
  auto shot = host.capture->capture_monitor_under_pointer();
  if (!shot) return shot.error();
  // Encoding comes before the move into LastShot, which empties shot->rgba.
  auto png = platform::encode_png(shot->monitor.width, shot->monitor.height, shot->rgba);
  if (!png) return png.error();
  monitor = shot->monitor;
  store_last_shot(LastShot{std::move(shot->rgba), std::move(*png), monitor.width, monitor.height});
  return ok();
}

}  // namespace

void notify_shot_failed(core::App& app, const std::string& why) {
  if (app.notifications) (void)core::notify(*app.notifications, core::tr("Скриншот не получился"), why);
}

void shot_start_delayed(core::App& app) {
  app.sleeper->sleep_for(200ms);
  spawn_shot_thread(app);
}

void spawn_shot_thread(core::App& app) {
  start_quick_worker(app, [&app] { capture_screen(app); });
}

void capture_screen(core::App& app) {
  // The earlier overlay must have left the screen before the new picture is taken.
  if (close_earlier_overlay(app)) app.sleeper->sleep_for(150ms);
  platform::ScreenRect monitor;
  if (auto stored = capture_and_store(app, monitor); !stored) {
    notify_shot_failed(app, stored.error().message);
    return;
  }
  if (app.run_on_main) app.run_on_main([&app, monitor] { open_shot_window(app, monitor); });
}

void open_shot_window(core::App& app, const platform::ScreenRect& monitor) {
  const ShotHost& host = shot_host();
  Status opened = host.open_overlay ? host.open_overlay(monitor)
                                    : Status(fail(core::tr("Не встроено: {what}", {{"what", kShotWindow}})));
  if (opened) return;
  // Without an overlay no page will take or cancel the picture, so its memory is released here.
  clear_last_shot();
  notify_shot_failed(app, opened.error().message);
}

}  // namespace vt::shell
