/*
 * Finds processes by the executable path that /proc shows for each numeric entry, compared with
 * the install folder after its links are resolved. Stopping polls that search on the caller's
 * clock and sleeper, then takes a last list and ends each process through a pidfd. The wait after
 * a SIGTERM is a real poll(), so the caller's clock has no part in it.
 */
#include "setup/running_copies/running_copies.h"

#include <poll.h>
#include <signal.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <optional>

namespace vt::setup {
namespace {

namespace fs = std::filesystem;

constexpr std::string_view kDeleted = " (deleted)";

// The root is ruled out after resolving, since a path such as "/usr/.." or a link can still come
// out as "/".
std::optional<fs::path> resolved_folder(const fs::path& folder) {
  if (folder.empty() || !folder.is_absolute()) return std::nullopt;
  std::error_code error;
  fs::path resolved = fs::weakly_canonical(folder, error);
  if (error || resolved == resolved.root_path()) return std::nullopt;
  return resolved;
}

std::optional<fs::path> executable_of(pid_t pid) {
  std::error_code error;
  fs::path exe = fs::read_symlink("/proc/" + std::to_string(pid) + "/exe", error);
  if (error) return std::nullopt;
  std::string text = exe.string();
  if (text.size() > kDeleted.size() && text.ends_with(kDeleted)) text.resize(text.size() - kDeleted.size());
  return fs::path(text);
}

// Whole components are compared, so "/opt/app" takes in "/opt/app/bin/x" but not "/opt/app2/x".
// The folder's own path does not lie in itself: something must follow it.
bool lies_in(const fs::path& file, const fs::path& folder) {
  auto f = folder.begin();
  auto p = file.begin();
  for (; f != folder.end(); ++f, ++p) {
    if (f->empty()) continue;  // a trailing separator
    if (p == file.end() || *p != *f) return false;
  }
  return p != file.end();
}

int pidfd_open(pid_t pid) { return static_cast<int>(::syscall(SYS_pidfd_open, pid, 0)); }

// A pidfd turns readable when its process ends, so a timeout of 0 just asks whether it already
// has. An interrupted poll starts again with the full timeout.
bool ended_within(int pidfd, std::chrono::milliseconds timeout) {
  pollfd watch{pidfd, POLLIN, 0};
  int ready;
  do {
    ready = ::poll(&watch, 1, static_cast<int>(timeout.count()));
  } while (ready < 0 && errno == EINTR);
  return ready > 0;
}

void end_process(pid_t pid, const fs::path& folder, std::chrono::milliseconds end_wait) {
  int pidfd = pidfd_open(pid);
  if (pidfd < 0) return;
  // Held now: what /proc shows for the id is this process as long as it has not ended.
  auto exe = executable_of(pid);
  // The check for an end must follow the reading of the path: a process still running now was
  // running then too, so the path is its own.
  if (exe && lies_in(*exe, folder) && !ended_within(pidfd, std::chrono::milliseconds(0))) {
    ::syscall(SYS_pidfd_send_signal, pidfd, SIGTERM, nullptr, 0);
    if (!ended_within(pidfd, end_wait)) ::syscall(SYS_pidfd_send_signal, pidfd, SIGKILL, nullptr, 0);
  }
  ::close(pidfd);
}

}  // namespace

std::vector<pid_t> find_running_instances(const fs::path& folder) {
  std::vector<pid_t> found;
  auto resolved = resolved_folder(folder);
  if (!resolved) return found;
  const pid_t self = ::getpid();
  std::error_code error;
  for (fs::directory_iterator entry("/proc", error), end; !error && entry != end; entry.increment(error)) {
    const std::string name = entry->path().filename().string();
    pid_t pid = 0;
    auto [next, parsed] = std::from_chars(name.data(), name.data() + name.size(), pid);
    // The number must fill the whole name, so an entry such as "12a" is skipped.
    if (parsed != std::errc() || next != name.data() + name.size() || pid == self) continue;
    auto exe = executable_of(pid);
    if (exe && lies_in(*exe, *resolved)) found.push_back(pid);
  }
  return found;
}

void stop_running_instances(const fs::path& folder, Clock& clock, Sleeper& sleeper, const StopTimes& times) {
  const SteadyTime start = clock.steady_now();
  while (!find_running_instances(folder).empty()) {
    // Cutting to whole seconds stretches the wait: at 5.8 s the value is 5 and the loop goes on,
    // at 6.0 s it is 6 and the loop ends.
    auto waited = std::chrono::duration_cast<std::chrono::seconds>(clock.steady_now() - start);
    if (waited > times.wait_whole_seconds) break;
    sleeper.sleep_for(times.poll);
  }
  auto resolved = resolved_folder(folder);
  if (!resolved) return;
  for (pid_t pid : find_running_instances(folder)) end_process(pid, *resolved, times.end_wait);
}

}  // namespace vt::setup
