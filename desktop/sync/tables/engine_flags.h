// The engine's process-wide flags and speed limits: who paused it, what makes it poll or
// refresh at its next tick, and the rates that uploads and downloads keep to. Each flag is an
// atomic read without a lock; the automatic pause reason sits behind its own lock because its
// writer logs and wakes the engine as one step with the comparison.
#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>

namespace vt::sync {

inline std::atomic<bool> PAUSED{false};         // the user's own pause
inline std::atomic<bool> WAKE{false};           // poll the change feed at the next tick
inline std::atomic<bool> CURSOR_RESET{false};   // next poll starts from a full listing
inline std::atomic<bool> QUOTA_REFRESH{false};  // read the quota at the next tick

// Failed change polls in a row; only the engine thread changes it, and it outlives an engine so
// that a new engine's failures still count towards the "offline" notice.
inline std::atomic<std::uint32_t> SERVER_FAILURES{0};

// Copies of settings that the engine start applies for the local change handling: the delete
// guard's limit (0: off) and the age after which files not opened are freed (0: never), with the
// free-space worker's request for an age pass now. Metadata removal has its one flag with the
// uploads that read it (upload::STRIP_META_ON).
inline std::atomic<std::uint32_t> DELETE_GUARD_LIMIT{20};
inline std::atomic<std::uint32_t> FREE_AFTER_DAYS{0};
inline std::atomic<bool> FREE_SPACE_RUN_NOW{false};

// Bytes per second, 0 for no limit. Written only by the speed schedule.
inline std::atomic<std::uint64_t> UPLOAD_LIMIT{0};
inline std::atomic<std::uint64_t> DOWNLOAD_LIMIT{0};

// Present while the monitor holds the engine paused ("лимитное подключение", "работа от
// батареи", as translated when it was set).
struct AutoPauseReason {
  mutable std::mutex mutex;
  std::optional<std::string> reason;

  std::optional<std::string> get() const {
    std::lock_guard lock(mutex);
    return reason;
  }
};
inline AutoPauseReason AUTO_PAUSE_REASON;

}  // namespace vt::sync
