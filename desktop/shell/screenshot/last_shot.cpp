/*
 * Moves the one held screenshot in and out of LAST_SHOT under its mutex, so a taken picture
 * belongs to its taker alone.
 */
#include "desktop/shell/screenshot/last_shot.h"

#include <utility>

namespace vt::shell {

LastShotStore LAST_SHOT;

void store_last_shot(LastShot shot) {
  std::optional<LastShot> previous;
  {
    std::lock_guard lock(LAST_SHOT.mutex);
    previous = std::exchange(LAST_SHOT.shot, std::move(shot));
  }
  // The earlier picture's hundreds of megabytes are freed outside the lock.
}

std::optional<LastShot> take_last_shot() {
  std::lock_guard lock(LAST_SHOT.mutex);
  return std::exchange(LAST_SHOT.shot, std::nullopt);
}

std::string last_shot_png() {
  std::lock_guard lock(LAST_SHOT.mutex);
  if (!LAST_SHOT.shot) return {};
  // Copied under the lock: a concurrent take could otherwise free the bytes midway.
  return std::string(LAST_SHOT.shot->png.begin(), LAST_SHOT.shot->png.end());
}

void clear_last_shot() { (void)take_last_shot(); }

}  // namespace vt::shell
