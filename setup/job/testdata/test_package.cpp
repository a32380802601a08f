// A stand-in installer package for the job's tests, told by its environment what to do:
// VT_TEST_PACKAGE_LOG (append the arguments, one line each run, tab-separated),
// VT_TEST_PACKAGE_EXIT (exit code), VT_TEST_PACKAGE_VERSION (the version stamped into the
// program it installs), VT_TEST_PACKAGE_MACHINE=1 (write the machine's entry),
// VT_TEST_PACKAGE_NOTHING=1 (install nothing), VT_TEST_PACKAGE_SLEEP_MS (run that long first).
// VT_TEST_PACKAGE_KNOBS names a file of NAME=VALUE lines read at each run, which win over the
// environment: a whole-program test changes them between the runs of one setup process.
// It installs a copy of itself as "vtcdn-desktop" and writes the uninstall entry.
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

#include "packaging/installer/install.h"
#include "packaging/installer/switches.h"
#include "platform/file_version.h"

namespace fs = std::filesystem;
using namespace vt;

namespace {

std::string env(const char* name, const char* fallback = "") {
  if (const char* knobs = std::getenv("VT_TEST_PACKAGE_KNOBS")) {
    std::ifstream in(knobs);
    const std::string prefix = std::string(name) + "=";
    for (std::string line; std::getline(in, line);) {
      if (line.rfind(prefix, 0) == 0) return line.substr(prefix.size());
    }
  }
  const char* value = std::getenv(name);
  return value ? value : fallback;
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::string> arguments(argv + 1, argv + argc);
  if (std::string log = env("VT_TEST_PACKAGE_LOG"); !log.empty()) {
    std::ofstream out(log, std::ios::app);
    for (size_t i = 0; i < arguments.size(); ++i) out << (i ? "\t" : "") << arguments[i];
    out << "\n";
  }
  if (int sleep_ms = std::atoi(env("VT_TEST_PACKAGE_SLEEP_MS", "0").c_str()); sleep_ms > 0) {
    std::this_thread::sleep_for(std::chrono::milliseconds(sleep_ms));
  }
  const int exit_code = std::atoi(env("VT_TEST_PACKAGE_EXIT", "0").c_str());
  if (exit_code != 0 || env("VT_TEST_PACKAGE_NOTHING") == "1") return exit_code;

  const auto scope = env("VT_TEST_PACKAGE_MACHINE") == "1" ? packaging::Scope::Machine : packaging::Scope::User;
  auto& registry = platform::system_registry();
  const auto switches = packaging::parse_switches(arguments);
  fs::path folder = switches.folder ? fs::path(*switches.folder)
                    : packaging::read_uninstall_value(registry, scope, "InstallLocation")
                        ? fs::path(*packaging::read_uninstall_value(registry, scope, "InstallLocation"))
                        : packaging::default_install_folder(scope, platform::system_known_folders());
  fs::create_directories(folder);
  const fs::path program = folder / "vtcdn-desktop";
  const fs::path fresh = folder / ".vtcdn-desktop.new";
  fs::copy_file("/proc/self/exe", fresh, fs::copy_options::overwrite_existing);
  auto version = platform::parse_file_version(env("VT_TEST_PACKAGE_VERSION", "0.37.0.0"));
  if (!version || !platform::stamp_file_version(fresh, *version)) return 20;
  fs::rename(fresh, program);
  if (!packaging::write_uninstall_entry(registry, scope, folder)) return 21;
  return 0;
}
