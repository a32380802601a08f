#include "setup/job/install_job.h"

#include <sys/stat.h>

#include <cmath>
#include <cstdint>

#include "base/build_settings.h"
#include "packaging/product/install_layout.h"
#include "platform/file_version.h"
#include "setup/existing_install/existing_install.h"

namespace vt::setup {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using packaging::Scope;

constexpr int kAttempts = 3;
constexpr auto kTick = 120ms;
// The new package can still be open for writing in a child forked elsewhere in this process
// before the file was closed (the exec answers ETXTBSY): such a start is tried again this long.
constexpr auto kBusyRetryFor = 1s;
constexpr auto kBusyPause = 50ms;

Failure code(std::string text) { return fail(std::move(text)); }

std::string trimmed(const std::string& text) {
  size_t first = text.find_first_not_of(" \t\n\v\f\r");
  if (first == std::string::npos) return {};
  return text.substr(first, text.find_last_not_of(" \t\n\v\f\r") - first + 1);
}

bool is_file(const fs::path& path) {
  std::error_code error;
  return fs::is_regular_file(path, error);
}

bool executable_file(const fs::directory_entry& entry) {
  std::error_code error;
  if (!entry.is_regular_file(error)) return false;
  return (fs::status(entry.path(), error).permissions() & (fs::perms::owner_exec | fs::perms::group_exec |
                                                          fs::perms::others_exec)) != fs::perms::none;
}

std::string ascii_lower(std::string text) {
  for (char& c : text) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return text;
}

// First hit wins: the entry's icon, the fixed names, then the folder's first program that is
// not the uninstaller (an execute bit stands for Windows' ".exe").
std::optional<fs::path> find_installed_program(platform::Registry& registry, Scope scope, const fs::path& folder) {
  if (auto icon = packaging::read_uninstall_value(registry, scope, "DisplayIcon")) {
    std::string path = icon->substr(0, icon->find(','));
    size_t first = path.find_first_not_of('"');
    path = first == std::string::npos ? std::string() : path.substr(first, path.find_last_not_of('"') - first + 1);
    if (!path.empty() && is_file(path)) return fs::path(path);
  }
  for (const char* name : {"Varnotek CDN.exe", "vtcdn-desktop.exe", "vtcdn-desktop"}) {
    if (is_file(folder / name)) return folder / name;
  }
  std::error_code error;
  for (fs::directory_iterator entry(folder, error), end; !error && entry != end; entry.increment(error)) {
    if (ascii_lower(entry->path().filename().string()).rfind("uninstall", 0) == 0) continue;
    if (executable_file(*entry)) return entry->path();
  }
  return std::nullopt;
}

void remove_work_folder(const fs::path& package) {
  std::error_code ignored;
  fs::remove_all(package.parent_path(), ignored);
}

// One run of the package: its exit code, or the run's failure code.
Result<int> run_package(const JobServices& services, const fs::path& package, Scope scope, bool update,
                        const std::optional<std::string>& chosen) {
  std::vector<std::string> argv{package.string(), "/S"};
  if (update) argv.push_back("/UPDATE");
  if (chosen) argv.push_back("/D=" + *chosen);
  const bool machine = scope == Scope::Machine;
  const SteadyTime started = services.clock->steady_now();
  const platform::Verb verb = machine ? platform::Verb::RunAs : platform::Verb::Open;
  auto child = services.starter->start(argv, verb);
  while (!child && child.error().code == platform::ERROR_SHARING_VIOLATION &&
         services.clock->steady_now() - started < kBusyRetryFor) {
    services.sleeper->sleep_for(kBusyPause);
    child = services.starter->start(argv, verb);
  }
  if (!child) {
    if (child.error().code == platform::ERROR_CANCELLED) return code("uac");
    return code("start:" + (machine ? std::to_string(static_cast<uint32_t>(child.error().code)) : child.error().message));
  }
  // Per user the first look does not wait, so the first tick comes at once; an elevated run's
  // first tick comes after its first wait.
  auto wait = machine ? kTick : 0ms;
  for (;;) {
    auto ended = (*child)->wait_for(wait);
    if (!ended) {
      if (ended.error().code == platform::ERROR_CANCELLED) return code("uac");
      return code("wait:" + ended.error().message);
    }
    if (*ended) return **ended;
    const std::chrono::duration<double> elapsed = services.clock->steady_now() - started;
    services.emit_progress("install", install_percent(elapsed.count()));
    wait = kTick;
  }
}

fs::path installed_folder(const JobServices& services, Scope scope, const std::optional<std::string>& chosen) {
  auto existing = read_existing_install(*services.registry);
  if (existing && existing->machine == (scope == Scope::Machine)) return existing->location;
  if (chosen) return *chosen;
  return scope == Scope::Machine ? default_machine_dir(*services.folders) : default_user_dir(*services.folders);
}

}  // namespace

double install_percent(double seconds) {
  double x = seconds / -5.0;
  double y = std::exp(x);
  return (1.0 - y) * 80.0 + 12.0;
}

Result<std::string> install_task(const JobServices& services, const JobInputs& inputs) {
  const auto existing = read_existing_install(*services.registry);
  const Scope scope = (existing ? existing->machine : inputs.machine) ? Scope::Machine : Scope::User;
  services.emit_progress("unpack", 4.0);
  auto package = unpack_installer(services.packages, scope == Scope::Machine, services.temp, services.pid);
  if (!package) return code("unpack:" + package.error().message);
  services.emit_progress("install", 12.0);

  std::optional<std::string> chosen;
  if (inputs.dir && !existing) {
    std::string dir = trimmed(*inputs.dir);
    if (!dir.empty()) chosen = dir;
  }
  fs::path program;
  for (int attempt = 0;; ++attempt) {
    if (existing) services.stop_running_instances(existing->location);
    auto ran = run_package(services, *package, scope, inputs.update, chosen);
    if (!ran) {
      remove_work_folder(*package);
      return ran.error();
    }
    if (*ran != 0) {
      remove_work_folder(*package);
      // Windows exit codes are unsigned 32-bit numbers.
      return code("code:" + std::to_string(static_cast<uint32_t>(*ran)));
    }
    services.emit_progress("finish", 96.0);
    const fs::path folder = installed_folder(services, scope, chosen);
    auto found = find_installed_program(*services.registry, scope, folder);
    if (!found) {
      remove_work_folder(*package);
      return code("missing");
    }
    program = *found;
    auto version = platform::read_file_version(program);
    if (!version || version->text() == build::kVersion) break;
    if (attempt + 1 >= kAttempts) {
      remove_work_folder(*package);
      return code("locked:" + version->text());
    }
    services.stop_running_instances(folder);
    services.sleeper->sleep_for(800ms);
  }

  remove_work_folder(*package);
  // The Run value alone would leave the session's autostart entry starting the client, and a
  // per-machine package, run as root, cannot set the user's: the job sets both as the user.
  if (!inputs.update && services.autostart) {
    if (auto autostart = services.autostart(program.string())) {
      (void)(inputs.autostart ? autostart->enable() : autostart->disable());
    }
  }
  services.sleeper->sleep_for(350ms);
  services.emit_progress("done", 100.0);
  return program.string();
}

}  // namespace vt::setup
