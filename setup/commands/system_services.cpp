/*
 * Fills one SetupServices record with the machine's real objects and with closures over them. The
 * progress and quit closures keep a reference to the caller's shell pointer and test it at each
 * call, so they do nothing while it is null. That pointer variable must therefore live as long as
 * the returned record.
 */
#include "setup/commands/system_services.h"

#include <unistd.h>

#include "setup/packages/packages.h"
#include "setup/running_copies/running_copies.h"

namespace vt::setup {

SetupServices system_setup_services(webshell::Shell* const& shell) {
  static auto* const starter = platform::make_child_starter().release();  // outlives the job's workers
  SetupServices services;
  JobServices& job = services.job;
  job.registry = &platform::system_registry();
  job.folders = &platform::system_known_folders();
  job.starter = starter;
  job.clock = &system_clock();
  job.sleeper = &system_sleeper();
  job.packages = embedded_packages();
  std::error_code error;
  // With an error code this overload does not throw; it fails when the configured temporary path
  // is no existing folder, and "/tmp" then takes its place.
  job.temp = std::filesystem::temp_directory_path(error);
  if (error) job.temp = "/tmp";
  job.pid = ::getpid();
  job.stop_running_instances = [](const std::filesystem::path& folder) {
    stop_running_instances(folder, system_clock(), system_sleeper());
  };
  job.autostart = [](const std::string& program) {
    webshell::AutostartPlaces places = webshell::default_autostart_places();
    places.executable = program;
    return webshell::make_autostart(platform::system_registry(), places);
  };
  job.emit_progress = [&shell](std::string_view stage, double percent) {
    if (shell) shell->emit("progress", nlohmann::json{{"stage", stage}, {"percent", percent}});
  };
  services.command_line = process_command_line;
  services.start_detached = [](const std::vector<std::string>& argv, const std::string& folder) {
    return platform::spawn_detached(argv, {folder});
  };
  services.quit = [&shell] {
    if (shell) shell->quit();
  };
  return services;
}

}  // namespace vt::setup
