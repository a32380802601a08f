// The activity log: the newest 200 short lines about uploads, moves, deletions, the
// connection and errors, kept in memory for the log page. It has no other output.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/clock.h"

namespace vt::core {

enum class LogLevel {
  Info,   // a neutral event
  Warn,   // something held back, skipped or degraded
  Error,  // a failure
  Ok,     // a completed action or a recovery
};

std::string_view level_name(LogLevel level);  // "info", "warn", "error", "ok"

struct LogEntry {
  std::string time;   // local "%H:%M:%S"
  std::string level;  // level_name()
  std::string text;   // already translated and filled in
  bool operator==(const LogEntry&) const = default;
};

inline constexpr std::size_t kLogCapacity = 200;

// A moment as the log and the status records show it: local "%H:%M:%S".
std::string local_time_of_day(WallTime when);

// Adds a line at the front of the log, stamped with the clock's local wall time. Any thread
// may call it; the log's lock is the last in the program's lock order.
void log_line(LogLevel level, std::string text, const Clock& clock = system_clock());

// A copy of the log, newest first.
std::vector<LogEntry> log_entries();

void clear_log();

// {"time", "level", "text"} in this order, as the status record carries each line.
nlohmann::ordered_json log_entry_json(const LogEntry& entry);

}  // namespace vt::core
