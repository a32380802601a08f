// The setup's commands on the headless shell, in a sandbox: a home, a registry, a temporary
// folder and an autostart folder of their own, the test package as both packages, the
// elevation fake, a fake clock, and a log of the running copies the job stopped.
#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <fstream>
#include <future>
#include <iterator>

#include "base/fake_clock.h"
#include "base/testing/temp_folder.h"
#include "platform/known_folders_fake.h"
#include "platform/shell_exec_fake.h"
#include "setup/commands/setup_commands.h"
#include "webshell/shell.h"

namespace vt::setup::testing_support {

namespace fs = std::filesystem;
using nlohmann::json;

// Gives the file's bytes unchanged, or an empty string when it cannot be opened; package_runs()
// relies on this when no package has run.
inline std::string read_file(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Runs SetupCommands behind a headless shell with fakes as its services. The services' lambdas
// capture `this` and the job borrows pointers to the members, so a fixture must stay where it was
// built. Members are initialised in the order they are declared: the sandbox comes first, because
// the paths are built from it, and is removed last.
struct SetupFixture {
  vt::testing::TempFolder sandbox{"vt-setup"};
  fs::path home = sandbox.path() / "home";
  fs::path data = home / ".local" / "share";
  fs::path temp = sandbox.path() / "tmp";
  fs::path autostart_folder = home / ".config" / "autostart";
  fs::path package_log = sandbox.path() / "package.log";
  // Read once: every fixture of the program unpacks the same bytes.
  const std::string& package_bytes = [] () -> const std::string& {
    static const std::string bytes = read_file(VT_TEST_PACKAGE);
    return bytes;
  }();
  std::unique_ptr<platform::Registry> registry;
  platform::FakeKnownFolders folders;
  platform::FakeChildStarter starter;
  FakeClock clock;
  FakeSleeper sleeper{clock};
  // Tests may change this between calls, since the service copies it afresh each time.
  std::vector<std::string> command_line{"vtcdn-setup"};
  std::vector<fs::path> stopped;
  std::vector<std::pair<std::vector<std::string>, std::string>> started;
  // What start_detached returns: 0 for success, otherwise an errno value.
  int start_error = 0;
  int quits = 0;
  std::unique_ptr<SetupCommands> commands;
  std::unique_ptr<webshell::Shell> shell;

  // `pick_dir`: the folder picker's body, when a test wants one.
  explicit SetupFixture(webshell::CommandRouter::Body pick_dir = {}) {
    fs::create_directories(data);
    fs::create_directories(temp);
    const std::string registry_user = (sandbox.path() / "registry" / "user").string();
    const std::string registry_machine = (sandbox.path() / "registry" / "machine").string();
    // The packages run as children and find their places through the environment.
    ::setenv("HOME", home.c_str(), 1);
    ::setenv("XDG_DATA_HOME", data.c_str(), 1);
    ::setenv("VT_REGISTRY_USER_DIR", registry_user.c_str(), 1);
    ::setenv("VT_REGISTRY_MACHINE_DIR", registry_machine.c_str(), 1);
    ::setenv("VT_TEST_PACKAGE_LOG", package_log.c_str(), 1);
    // Environment variables outlast a fixture, so settings left by an earlier test of the same
    // process are cleared here.
    for (const char* knob : {"VT_TEST_PACKAGE_EXIT", "VT_TEST_PACKAGE_VERSION", "VT_TEST_PACKAGE_MACHINE",
                             "VT_TEST_PACKAGE_NOTHING", "VT_TEST_PACKAGE_SLEEP_MS"}) {
      ::unsetenv(knob);
    }
    // Opened on the same two folders the variables above name, so this registry and the packages
    // run as children share one store.
    registry = platform::open_hive_registry({registry_user, registry_machine});
    // These two decide the default folders: `data` / "Varnotek CDN" per user and "opt" / "Varnotek
    // CDN" in the sandbox per machine.
    folders.local = data;
    folders.programs = sandbox.path() / "opt";

    SetupServices services;
    services.job.registry = registry.get();
    services.job.folders = &folders;
    services.job.starter = &starter;
    services.job.clock = &clock;
    services.job.sleeper = &sleeper;
    services.job.packages = {package_bytes, package_bytes};
    services.job.temp = temp;
    services.job.pid = ::getpid();
    // Just records the folder; no process is stopped.
    services.job.stop_running_instances = [this](const fs::path& folder) { stopped.push_back(folder); };
    services.job.autostart = [this](const std::string& program) {
      return webshell::make_autostart(*registry, {program, autostart_folder.string()});
    };
    // `shell` is still null at this point and is read when a stage is reported. That works because
    // a job starts through call(), after the constructor has filled it.
    services.job.emit_progress = [this](std::string_view stage, double percent) {
      shell->emit("progress", json{{"stage", stage}, {"percent", percent}});
    };
    services.command_line = [this] { return command_line; };
    services.start_detached = [this](const std::vector<std::string>& argv, const std::string& folder) {
      // Logged before the result is returned, so `started` counts failed starts too.
      started.emplace_back(argv, folder);
      return start_error;
    };
    services.quit = [this] { ++quits; };
    services.pick_dir = std::move(pick_dir);
    commands = std::make_unique<SetupCommands>(std::move(services));

    webshell::ShellConfig config;
    config.identifier = "com.varnotek.cdn.setup";
    config.product_name = "Varnotek CDN Setup";
    config.version = "0.37.0";
    config.mode = webshell::ShellMode::Headless;
    webshell::ShellHooks hooks;
    // The shell takes the handler when it is created, which is why `commands` has to be built
    // first.
    hooks.commands = commands->handler();
    auto made = webshell::Shell::create(std::move(config), std::move(hooks));
    // The error is read just when the check fails. `shell` then stays null, and a test must not go
    // on to call().
    EXPECT_TRUE(made) << made.error().message;
    if (made) shell = std::move(made->shell);
  }

  ~SetupFixture() {
    // Has to come first: a running job still reports through `shell` and uses the registry, the
    // folders and the variables. Left to the members' own order, `shell` would be destroyed before
    // `commands`.
    commands.reset();  // waits for a job still running
    for (const char* name : {"VT_REGISTRY_USER_DIR", "VT_REGISTRY_MACHINE_DIR", "VT_TEST_PACKAGE_LOG"}) ::unsetenv(name);
  }

  // A page call from the setup window, answered (at once or by a job) within a minute.
  webshell::Reply call(const std::string& name, json args = json::object()) {
    // Shared with the callback, so an answer that comes after the time limit still finds a living
    // promise although this function has returned.
    auto answered = std::make_shared<std::promise<webshell::Reply>>();
    auto reply = answered->get_future();
    shell->simulate_page_call({"main", shell->app_origin(), false, name, std::move(args), {}},
                              [answered](webshell::Reply r) { answered->set_value(std::move(r)); });
    if (reply.wait_for(std::chrono::seconds(60)) != std::future_status::ready) {
      ADD_FAILURE() << name << " got no answer";
      // Stands in for the reply, so the test fails with a message instead of hanging.
      return {false, nullptr, "no answer"};
    }
    return reply.get();
  }

  // The stage and percentage of each "progress" event in the order sent, repeats included; other
  // events are left out.
  std::vector<std::pair<std::string, double>> progress() const {
    std::vector<std::pair<std::string, double>> events;
    for (const auto& emit : shell->recorded_emits()) {
      if (emit.event == "progress") events.emplace_back(emit.payload["stage"], emit.payload["percent"]);
    }
    return events;
  }

  // The package's arguments, one entry per run.
  std::vector<std::vector<std::string>> package_runs() const {
    std::vector<std::vector<std::string>> runs;
    // The log holds one line per run with tabs between the arguments.
    std::istringstream lines(read_file(package_log));
    std::string line;
    while (std::getline(lines, line)) {
      std::vector<std::string> args;
      size_t start = 0;
      // Takes the pieces before each tab; the rest after the last tab is added below. "a\t\tb"
      // gives "a", "" and "b", and an empty line gives one empty argument.
      for (size_t tab; (tab = line.find('\t', start)) != std::string::npos; start = tab + 1) args.push_back(line.substr(start, tab - start));
      args.push_back(line.substr(start));
      runs.push_back(args);
    }
    return runs;
  }

  // Looks for the job's work folder directly inside `temp`, which the job was given as its
  // temporary folder; other names there do not count.
  bool work_folder_left() const {
    for (const auto& entry : fs::directory_iterator(temp)) {
      if (entry.path().filename().string().rfind("vtcdn-setup-", 0) == 0) return true;
    }
    return false;
  }
};

}  // namespace vt::setup::testing_support
