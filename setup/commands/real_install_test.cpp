// The setup's `install` with this build's own packages over the real system services, on the
// headless shell: per user into a sandbox home, and as root per machine into /opt in a private
// mount namespace. The installed client then starts from its folder.
#include <gtest/gtest.h>
#include <sys/mount.h>
#include <unistd.h>

#include <future>

#include "base/testing/temp_folder.h"
#include "platform/file_version.h"
#include "platform/shell_exec.h"
#include "setup/commands/system_services.h"

namespace vt::setup {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using nlohmann::json;

// Starts argv as a child and waits until it ends. Gives its exit code, -1 when it could not be
// started and -2 when waiting failed. The 10 seconds are one slice of the wait: an empty result
// means the child still runs, and the loop waits again.
int run(const std::vector<std::string>& argv) {
  auto child = platform::make_child_starter()->start(argv, platform::Verb::Open);
  if (!child) return -1;
  for (;;) {
    auto ended = (*child)->wait_for(10000ms);
    if (!ended) return -2;
    if (*ended) return **ended;
  }
}

// Installs through the page command and checks the stages; gives the installed program.
std::string install(bool machine) {
  // The services are made before there is a shell, because the shell's hooks need the handler of
  // `commands`. The pointer therefore starts as null and is filled once the shell has been
  // created, before the page calls `install`.
  webshell::Shell* shell = nullptr;
  SetupCommands commands(system_setup_services(shell));
  webshell::ShellConfig config;
  config.identifier = "com.varnotek.cdn.setup";
  config.mode = webshell::ShellMode::Headless;
  webshell::ShellHooks hooks;
  hooks.commands = commands.handler();
  auto made = webshell::Shell::create(std::move(config), std::move(hooks));
  if (!made) {
    ADD_FAILURE() << made.error().message;
    return {};
  }
  shell = made->shell.get();
  std::promise<webshell::Reply> answered;
  // `dir` is null, so start_install leaves the job's folder unset and the install goes to its
  // default place. The reply comes from the job's thread; get() blocks here until then.
  shell->simulate_page_call({"main", shell->app_origin(), false, "install",
                             {{"dir", nullptr}, {"autostart", false}, {"machine", machine}}, {}},
                            [&](webshell::Reply r) { answered.set_value(std::move(r)); });
  auto reply = answered.get_future().get();
  EXPECT_TRUE(reply.ok) << reply.error;
  // Repeated reports of one stage are folded into one: unpack, unpack, install becomes unpack,
  // install. A stage that came back later would still show up twice and fail the comparison.
  std::vector<std::string> stages;
  for (const auto& emit : shell->recorded_emits()) {
    std::string stage = emit.payload["stage"];
    if (stages.empty() || stages.back() != stage) stages.push_back(stage);
  }
  EXPECT_EQ(stages, (std::vector<std::string>{"unpack", "install", "finish", "done"}));
  shell = nullptr;
  // A failed install gives an empty string, which then fails the caller's comparison of paths.
  return reply.ok ? reply.value.get<std::string>() : std::string();
}

// The expected version is written out here, so it has to move together with the build's version.
void expect_client_starts(const std::string& program) {
  EXPECT_EQ(platform::read_file_version(program), (platform::FileVersion{0, 37, 0, 0}));
  // Its silent clean-up switch starts the whole program and ends; the sandbox has nothing to clean.
  EXPECT_EQ(run({program, "--uninstall"}), 0);
}

// The variables are set before install() makes the services, so the children started later inherit
// the sandbox's places too.
TEST(RealInstall, PerUserIntoTheHome) {
  if (std::getenv("VT_IN_PRIVATE_NAMESPACE")) GTEST_SKIP() << "the per-machine run's process";
  vt::testing::TempFolder sandbox{"vt-real-install"};
  const fs::path home = sandbox.path() / "home";
  fs::create_directories(home);
  ::setenv("HOME", home.c_str(), 1);
  ::setenv("XDG_DATA_HOME", (home / ".local/share").c_str(), 1);
  ::setenv("XDG_CONFIG_HOME", (home / ".config").c_str(), 1);
  ::setenv("XDG_STATE_HOME", (home / ".local/state").c_str(), 1);
  ::setenv("VT_REGISTRY_USER_DIR", (sandbox.path() / "registry").c_str(), 1);
  ::setenv("VT_REGISTRY_MACHINE_DIR", (sandbox.path() / "machine-registry").c_str(), 1);
  ::setenv("TMPDIR", sandbox.path().c_str(), 1);
  const std::string program = install(false);
  EXPECT_EQ(program, (home / ".local/share/Varnotek CDN/vtcdn-desktop").string());
  expect_client_starts(program);
  // TMPDIR is the sandbox itself, so a work folder left behind would lie directly in it. rfind
  // with position 0 gives 0 exactly when the name begins with the prefix.
  for (const auto& entry : fs::directory_iterator(sandbox.path())) {
    EXPECT_NE(entry.path().filename().string().rfind("vtcdn-setup-", 0), 0u) << entry.path();
  }
}

TEST(RealInstall, PerMachineInsidePrivateNamespace) {
  if (!std::getenv("VT_IN_PRIVATE_NAMESPACE")) GTEST_SKIP() << "run by PerMachineIntoOpt";
  for (const char* place : {"/opt", "/usr/local/share", "/var/lib"}) {
    // Stops at the first failed mount, since the install below would otherwise write into the real
    // folder.
    ASSERT_EQ(::mount("tmpfs", place, "tmpfs", 0, "mode=0755"), 0) << place;
  }
  const std::string program = install(true);
  EXPECT_EQ(program, "/opt/Varnotek CDN/vtcdn-desktop");
  expect_client_starts(program);
}

TEST(RealInstall, PerMachineIntoOpt) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root for a private mount namespace";
  if (std::getenv("VT_IN_PRIVATE_NAMESPACE")) GTEST_SKIP() << "already inside";
  // PerUserIntoTheHome sets VT_REGISTRY_MACHINE_DIR in this same process, so it is removed below
  // before the child inherits the environment.
  vt::testing::TempFolder sandbox{"vt-real-install"};
  ::setenv("HOME", sandbox.path().c_str(), 1);
  ::setenv("XDG_CONFIG_HOME", (sandbox.path() / ".config").c_str(), 1);
  ::setenv("XDG_STATE_HOME", (sandbox.path() / ".local/state").c_str(), 1);
  ::setenv("VT_REGISTRY_USER_DIR", (sandbox.path() / "registry").c_str(), 1);
  ::unsetenv("VT_REGISTRY_MACHINE_DIR");
  ::setenv("VT_IN_PRIVATE_NAMESPACE", "1", 1);
  // The test program runs itself again under unshare. Private propagation keeps the child's mounts
  // out of this process's view, and the filter has to keep naming the test above.
  const std::string self = fs::read_symlink("/proc/self/exe").string();
  int code = run({"/usr/bin/unshare", "--mount", "--propagation", "private", self,
                  "--gtest_filter=RealInstall.PerMachineInsidePrivateNamespace"});
  ::unsetenv("VT_IN_PRIVATE_NAMESPACE");
  // unshare turns into the test program, so this is gtest's own exit code: nonzero when the inner
  // test failed.
  EXPECT_EQ(code, 0);
}

}  // namespace
}  // namespace vt::setup
