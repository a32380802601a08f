#include "desktop/commands/sync_folder/sync_folder_move.h"

#include <system_error>
#include <vector>

#include "desktop/commands/page_services/text_rules.h"
#include "desktop/commands/sync_folder/placeholder_walk.h"
#include "desktop/core/log/log.h"
#include "desktop/core/settings/settings.h"
#include "desktop/sync/engine/engine.h"

namespace vt::commands {
namespace {

// The names of an absolute or relative path; "." and empty names (repeated or trailing "/")
// do not count.
std::vector<std::string_view> names_of(std::string_view path) {
  std::vector<std::string_view> names;
  std::size_t start = 0;
  while (start <= path.size()) {
    std::size_t end = path.find('/', start);
    if (end == std::string_view::npos) end = path.size();
    std::string_view name = path.substr(start, end - start);
    if (!name.empty() && name != ".") names.push_back(name);
    start = end + 1;
  }
  return names;
}

bool same_path(const std::string& a, const std::string& b) {
  return !a.empty() && !b.empty() && a.front() == b.front() && names_of(a) == names_of(b);
}

// The folders of the system itself; none of them, nor anything inside, can hold a sync folder.
constexpr std::string_view kSystemFolders[] = {"/usr", "/etc",  "/bin", "/sbin",  "/lib", "/lib64",
                                               "/boot", "/proc", "/sys", "/dev", "/var", "/opt", "/run"};

}  // namespace

std::string normal_folder(const std::string& folder) {
  if (folder.empty() || folder.front() != '/') return folder;
  // ".." must never lead the checks past a system folder or out of (or into) the old folder, and
  // a link in the existing part must not hide where the folder really is.
  std::error_code error;
  std::filesystem::path normal = std::filesystem::weakly_canonical(folder, error);
  if (error) normal = std::filesystem::path(folder).lexically_normal();
  std::string text = normal.string();
  while (text.size() > 1 && text.back() == '/') text.pop_back();
  return text;
}

bool path_within(const std::string& inner, const std::string& outer) {
  if (inner.empty() || outer.empty() || inner.front() != outer.front()) return false;
  auto inner_names = names_of(inner), outer_names = names_of(outer);
  if (outer_names.size() > inner_names.size()) return false;
  for (std::size_t i = 0; i < outer_names.size(); ++i) {
    if (inner_names[i] != outer_names[i]) return false;
  }
  return true;
}

std::optional<Failure> check_new_sync_folder(const std::string& asked, const std::string& old_asked,
                                             const std::optional<std::filesystem::path>& home_asked) {
  const std::string folder = normal_folder(asked), old_folder = normal_folder(old_asked);
  std::optional<std::filesystem::path> home;
  if (home_asked) home = normal_folder(home_asked->string());
  if (folder.empty() || folder.front() != '/' || names_of(folder).empty()) {
    return fail(tr("Выберите папку, а не корень диска"), FailureKind::InvalidArgument);
  }
  bool system = home && same_path(folder, home->string());
  for (std::string_view system_folder : kSystemFolders) system = system || path_within(folder, std::string(system_folder));
  if (system) {
    return fail(tr("Эта папка не подходит: выберите папку в своём профиле или на другом диске"),
                FailureKind::InvalidArgument);
  }
  if (same_path(folder, old_folder)) return fail(tr("Это уже текущая папка"), FailureKind::InvalidArgument);
  if (path_within(folder, old_folder) || path_within(old_folder, folder)) {
    return fail(tr("Новая папка не может быть внутри старой и наоборот"), FailureKind::InvalidArgument);
  }
  std::error_code error;
  const auto status = std::filesystem::symlink_status(folder, error);
  if (!error && std::filesystem::exists(status)) {
    std::filesystem::directory_iterator listing(folder, error);
    if (error || listing != std::filesystem::directory_iterator()) {
      return fail(tr("Папка должна быть пустой или ещё не существовать"), FailureKind::InvalidArgument);
    }
  }
  return std::nullopt;
}

Result<nlohmann::ordered_json> set_sync_folder(core::App& app, const PageServices& services,
                                               const std::string& requested) {
  const std::string folder = normal_folder(trim_unicode_space(requested));
  auto settings = core::load_settings(app.folders);
  if (!settings) return settings.error();
  const std::string old_folder = settings->sync_folder;
  if (auto refused = check_new_sync_folder(folder, old_folder, app.folders.profile())) return *refused;
  if (!services.cloud_files || !services.file_actions) return not_connected(tr("папка синхронизации"));

  std::error_code error;
  std::filesystem::create_directories(folder, error);
  if (error) return fail(error.message(), FailureKind::Io, error.value());

  if (auto stopped = app.runtime.run_blocking([&app] { sync::sync_stop(app, sync::Unregister::Yes); }); !stopped) {
    return stopped.error();
  }
  // From here on the engine is stopped: whatever fails, it runs again on the old folder.
  auto restart_old = [&app](const Failure& failure) -> Failure {
    (void)app.runtime.run_blocking([&app] { sync::sync_start(app); });
    return failure;
  };

  auto walked = app.runtime.run_blocking([&]() -> WalkCounts {
    if (old_folder.empty()) return {};
    WalkCounts counts =
        walk_remove_placeholders(*services.cloud_files, *services.file_actions, old_folder, RemoveRule::Offline);
    // The layer never removes a sync folder itself; an empty one goes as rmdir takes it.
    std::error_code ignored;
    if (counts.kept == 0) std::filesystem::remove(old_folder, ignored);
    return counts;
  });
  if (!walked) return restart_old(walked.error());

  // Only the folder changes, on the record as it is now: a pause, a language or another
  // switch saved since the first read stays.
  auto saved = core::update_settings(app.folders, [&folder](core::Settings& s) -> Status {
    s.sync_folder = folder;
    return ok();
  });
  if (!saved) return restart_old(saved.error());

  core::log_line(core::LogLevel::Ok, tr("Папка синхронизации перенесена: {folder}", {{"folder", folder}}), *app.clock);
  (void)app.runtime.run_blocking([&app] { sync::sync_start(app); });
  if (app.shell_menu_register) app.shell_menu_register();

  nlohmann::ordered_json answer;
  answer["folder"] = saved->sync_folder;
  answer["removed"] = walked->removed;
  answer["kept"] = walked->kept;
  answer["local_only"] = walked->local_only;
  return answer;
}

}  // namespace vt::commands
