// The processes of this machine that run a given program file, for whole-program tests that
// must find a client they did not start themselves (the setup's, the uninstaller's copy).
#pragma once

#include <sys/types.h>

#include <filesystem>
#include <string>
#include <vector>

namespace vt::e2e {

// The processes whose program is `program`, also after the file was replaced or removed.
inline std::vector<pid_t> processes_running(const std::filesystem::path& program) {
  std::vector<pid_t> found;
  std::error_code error;
  for (const auto& entry : std::filesystem::directory_iterator("/proc", error)) {
    const std::string name = entry.path().filename().string();
    if (name.empty() || name.find_first_not_of("0123456789") != std::string::npos) continue;
    std::error_code unreadable;
    // A program whose file was replaced or removed while it runs reads "<path> (deleted)".
    const std::string exe = std::filesystem::read_symlink(entry.path() / "exe", unreadable).string();
    if (exe == program.string() || exe == program.string() + " (deleted)") found.push_back(std::stoi(name));
  }
  return found;
}

}  // namespace vt::e2e
