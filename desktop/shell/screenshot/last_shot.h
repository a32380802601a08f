// LAST_SHOT: the newest screenshot, kept in memory from the capture until the overlay's page
// uploads, copies or cancels it. Its PNG is made once, at capture time; the pixels beside it
// let a crop skip decoding.
#pragma once

#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace vt::shell {

struct LastShot {
  std::vector<std::uint8_t> rgba;  // width × height × 4, rows from the top, alpha 255
  std::vector<std::uint8_t> png;   // the same pixels encoded
  std::uint32_t width = 0;         // physical pixels of the monitor
  std::uint32_t height = 0;
};

// Each holder keeps the lock for one store, copy or take, never across a call out.
struct LastShotStore {
  std::mutex mutex;
  std::optional<LastShot> shot;
};
extern LastShotStore LAST_SHOT;

void store_last_shot(LastShot shot);  // releases the one held before
std::optional<LastShot> take_last_shot();
std::string last_shot_png();  // empty when no shot is stored
void clear_last_shot();

}  // namespace vt::shell
