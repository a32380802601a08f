// The tray for tests: icons as plain records, injected failures, and a click the test makes.
#pragma once

#include <map>
#include <mutex>

#include "base/translate.h"
#include "webshell/tray.h"

namespace vt::webshell {

// Keeps icons in a map by id, so that a test can read back what was asked for and answer as the
// user would. Creating, changing, removing and clicking take one mutex, which is not recursive,
// and the two public fields choose how later calls answer. Changing, removing or locating an id
// that is not in the map fails with NotFound, while a click on one returns false.
class FakeTray final : public Tray {
 public:
  struct Icon {
    TrayIconOptions options;
    TrayHandler handler;
  };

  bool host_running = true;  // false: no notification area runs (icons are made all the same)
  // While set, create_icon() returns this failure before it looks at the id and records nothing;
  // it stays in force until the test clears it.
  std::optional<Failure> fail_create;

  Status create_icon(const std::string& id, const TrayIconOptions& options,
                     TrayHandler handler) override {
    std::lock_guard lock(mutex_);
    if (fail_create) return *fail_create;
    if (icons_.count(id)) return fail(tr("Значок {id} уже есть", {{"id", id}}));
    icons_[id] = Icon{options, std::move(handler)};
    return ok();
  }
  bool notification_area_running() override { return host_running; }
  Status set_tooltip(const std::string& id, const std::string& tooltip) override {
    std::lock_guard lock(mutex_);
    auto it = icons_.find(id);
    if (it == icons_.end()) return missing(id);
    it->second.options.tooltip = tooltip;
    return ok();
  }
  Status set_image(const std::string& id, const TrayImage& image) override {
    std::lock_guard lock(mutex_);
    auto it = icons_.find(id);
    if (it == icons_.end()) return missing(id);
    it->second.options.image = image;
    return ok();
  }
  Status remove_icon(const std::string& id) override {
    std::lock_guard lock(mutex_);
    if (icons_.erase(id) == 0) return missing(id);
    return ok();
  }
  Result<TrayArea> icon_area(const std::string& id) override {
    std::lock_guard lock(mutex_);
    if (!icons_.count(id)) return missing(id);
    // The id is known by now, so this failure means that the icon exists but has no place yet.
    if (!host_running) return fail(tr("Значок {id} ещё не показан", {{"id", id}}), FailureKind::Unavailable);
    return TrayArea{0, 0, 24, 24};
  }

  // Gives a copy taken under the lock, so later changes to the icon don't show in it.
  std::optional<Icon> icon(const std::string& id) const {
    std::lock_guard lock(mutex_);
    auto it = icons_.find(id);
    if (it == icons_.end()) return std::nullopt;
    return it->second;
  }

  // The user clicks the icon: the button goes down and up at (x, y).
  bool click(const std::string& id, TrayButton button, double x, double y) {
    // Copied out and called after the lock is gone: a handler that calls back into this tray would
    // otherwise block on a mutex its own thread holds.
    TrayHandler handler;
    {
      std::lock_guard lock(mutex_);
      auto it = icons_.find(id);
      if (it == icons_.end()) return false;
      handler = it->second.handler;
    }
    if (handler) {
      handler(id, TrayEvent{button, TrayButtonState::Down, x, y});
      handler(id, TrayEvent{button, TrayButtonState::Up, x, y});
    }
    return true;
  }

 private:
  static Failure missing(const std::string& id) {
    return fail(tr("Значка {id} нет", {{"id", id}}), FailureKind::NotFound);
  }

  mutable std::mutex mutex_;
  std::map<std::string, Icon> icons_;
};

}  // namespace vt::webshell
