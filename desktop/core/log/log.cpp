/*
 * Keeps the activity log in one process-wide queue behind one lock. A new line is formed before
 * the lock is taken, goes in at the front, and pushes the oldest lines off the back once the
 * capacity is passed. Readers get a copy, so they do not hold the lock while they use it.
 */
#include "desktop/core/log/log.h"

#include <ctime>
#include <deque>
#include <mutex>

namespace vt::core {
namespace {

struct LogQueue {
  std::mutex mutex;
  std::deque<LogEntry> entries;  // newest first
};

LogQueue LOG_QUEUE;

}  // namespace

std::string local_time_of_day(WallTime when) {
  const std::time_t seconds = std::chrono::system_clock::to_time_t(when);
  std::tm local{};
  if (!localtime_r(&seconds, &local)) return "00:00:00";
  // The text needs 8 characters and a terminator, so 16 bytes are enough.
  char text[16];
  const std::size_t written = std::strftime(text, sizeof text, "%H:%M:%S", &local);
  return std::string(text, written);
}

std::string_view level_name(LogLevel level) {
  switch (level) {
    case LogLevel::Info: return "info";
    case LogLevel::Warn: return "warn";
    case LogLevel::Error: return "error";
    case LogLevel::Ok: return "ok";
  }
  // Reached just for a value outside the enumerators, which a cast can produce.
  return "info";
}

void log_line(LogLevel level, std::string text, const Clock& clock) {
  LogEntry entry{local_time_of_day(clock.wall_now()), std::string(level_name(level)), std::move(text)};
  auto& queue = LOG_QUEUE;
  std::lock_guard lock(queue.mutex);
  queue.entries.push_front(std::move(entry));
  while (queue.entries.size() > kLogCapacity) queue.entries.pop_back();
}

std::vector<LogEntry> log_entries() {
  auto& queue = LOG_QUEUE;
  std::lock_guard lock(queue.mutex);
  return {queue.entries.begin(), queue.entries.end()};
}

void clear_log() {
  auto& queue = LOG_QUEUE;
  std::lock_guard lock(queue.mutex);
  queue.entries.clear();
}

nlohmann::ordered_json log_entry_json(const LogEntry& entry) {
  nlohmann::ordered_json json;
  json["time"] = entry.time;
  json["level"] = entry.level;
  json["text"] = entry.text;
  return json;
}

}  // namespace vt::core
