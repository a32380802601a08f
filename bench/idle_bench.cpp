// What an idle client costs: the processor time of the whole running vtcdn-desktop over a minute
// once it has settled, signed in with 100,000 synced files, against the same client with the
// demo account's few files. An idle client should cost about the same whatever the size of its
// folder; the figure's note gives both as a share of one core.
//
// Like the start-up benchmark it runs on an X server of its own, in a private D-Bus session with
// an unlocked keyring and a private home; the development service runs in this process and the
// files are put straight into its store. A quick run uses 2,000 files and a window of 5 s.
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "bench/bench_report.h"
#include "devservice/service.h"
#include "tests/e2e/desktop_harness.h"
#include "tests/e2e/seed.h"

extern char** environ;

namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

constexpr const char* kInnerDisplay = "VT_IDLE_BENCH_DISPLAY";
// Only stops a client that never finishes its listing; no measure of speed.
constexpr auto kSyncLimit = 15min;

bool on_path(const std::string& program) {
  const char* path = std::getenv("PATH");
  std::string folders = path ? path : "/usr/bin:/bin";
  std::size_t start = 0;
  while (start <= folders.size()) {
    const std::size_t end = std::min(folders.find(':', start), folders.size());
    if (::access((folders.substr(start, end - start) + "/" + program).c_str(), X_OK) == 0) return true;
    start = end + 1;
  }
  return false;
}

void end_program(pid_t pid) {
  if (pid <= 0) return;
  ::kill(pid, SIGTERM);
  int status = 0;
  ::waitpid(pid, &status, 0);
}

// ---- The outer process: an X server of its own, then the measurement in a private session.

std::optional<std::string> start_x_server(pid_t& server) {
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC) != 0) return std::nullopt;
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_adddup2(&actions, 1, 2);
  posix_spawn_file_actions_adddup2(&actions, fds[1], 3);
  std::vector<std::string> argv{"Xvfb", "-displayfd", "3", "-screen", "0", "1280x800x24", "-nolisten", "tcp"};
  std::vector<char*> args;
  for (auto& arg : argv) args.push_back(arg.data());
  args.push_back(nullptr);
  if (::posix_spawnp(&server, args[0], &actions, nullptr, args.data(), environ) != 0) server = -1;
  posix_spawn_file_actions_destroy(&actions);
  ::close(fds[1]);
  std::string number;
  char c;
  while (server > 0 && ::read(fds[0], &c, 1) == 1 && c != '\n') number += c;
  ::close(fds[0]);
  if (number.empty()) return std::nullopt;
  return ":" + number;
}

int outer(const vt::bench::Options& options, const char* self) {
  for (const char* program : {"Xvfb", "dbus-run-session", "gnome-keyring-daemon"}) {
    if (!on_path(program)) {
      std::fprintf(stderr, "%s is missing here: the idle client is not measured\n", program);
      return 77;
    }
  }
  pid_t server = -1;
  const auto display = start_x_server(server);
  if (!display) {
    std::fprintf(stderr, "Xvfb did not start: the idle client is not measured\n");
    end_program(server);
    return 77;
  }
  std::vector<std::string> argv{VT_SESSION_TOOL, "--unlocked-keyring", "--", "env",
                                std::string(kInnerDisplay) + "=" + *display, self};
  if (options.quick) argv.push_back("--quick");
  std::fflush(stdout);
  std::vector<char*> args;
  for (auto& arg : argv) args.push_back(arg.data());
  args.push_back(nullptr);
  pid_t pid = -1;
  int status = 0;
  if (::posix_spawn(&pid, args[0], nullptr, nullptr, args.data(), environ) == 0) ::waitpid(pid, &status, 0);
  end_program(server);
  if (pid <= 0) return 2;
  return WIFEXITED(status) ? WEXITSTATUS(status) : 2;
}

// ---- The inner process: the service, the client, and its processor time.

// User and system time of the whole process (every thread), in seconds.
std::optional<double> cpu_seconds(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
  std::string text((std::istreambuf_iterator<char>(in)), {});
  const auto after_name = text.rfind(')');
  if (after_name == std::string::npos) return std::nullopt;
  std::istringstream fields(text.substr(after_name + 2));
  std::string field;
  unsigned long long utime = 0, stime = 0;
  // Fields 3 to 13 come before utime (14) and stime (15).
  for (int i = 3; i <= 13 && fields >> field; ++i) {
  }
  if (!(fields >> utime >> stime)) return std::nullopt;
  return static_cast<double>(utime + stime) / static_cast<double>(::sysconf(_SC_CLK_TCK));
}

std::size_t files_below(const std::filesystem::path& folder) {
  std::error_code error;
  std::size_t count = 0;
  for (auto it = std::filesystem::recursive_directory_iterator(folder, error);
       !error && it != std::filesystem::recursive_directory_iterator(); it.increment(error))
    if (it->is_regular_file(error)) ++count;
  return count;
}

bool put_files(vt::devservice::DevService& service, std::size_t count) {
  if (count == 0) return true;
  const std::string account = service.state().demo_account().id;
  (void)service.files().create_folder(account, "demo-site", "bench", "");
  std::map<std::int64_t, vt::devservice::Blob> by_size;
  for (std::size_t i = 0; i < count; ++i) {
    const auto size = static_cast<std::int64_t>(1024 * (1 + i % 64));
    auto found = by_size.find(size);
    if (found == by_size.end()) {
      auto blob = service.content().put(std::string(static_cast<std::size_t>(size), 'x'));
      if (!blob) return false;
      found = by_size.emplace(size, *blob).first;
    }
    service.content().retain(found->second.digest);
    char name[64];
    std::snprintf(name, sizeof name, "dir-%03zu/file-%06zu.bin", i / 1'000, i);
    vt::devservice::PutRequest request;
    request.account = account;
    request.place = vt::devservice::Place{"demo-site", "bench", name};
    request.content = found->second;
    request.if_exists = vt::devservice::IfExists::Fail;
    if (!service.files().put(std::move(request))) return false;
  }
  return true;
}

struct Idle {
  std::size_t files = 0;
  double cpu = 0;  // seconds of processor time over the window
};

// Starts a client signed in to an account holding the demo files and `extra` more, waits until
// the folder shows them all and the client has settled, then takes its processor time over
// `window`.
std::optional<Idle> idle_client(std::size_t extra, std::chrono::seconds settle, std::chrono::seconds window) {
  vt::e2e::Desktop desktop;
  auto started = vt::devservice::DevService::start(vt::devservice::Options{desktop.root() / "service"});
  if (!started) {
    std::fprintf(stderr, "the service did not start: %s\n", started.error().message.c_str());
    return std::nullopt;
  }
  auto& service = **started;
  if (!put_files(service, extra)) {
    std::fprintf(stderr, "the service did not take the files\n");
    return std::nullopt;
  }
  auto key = service.state().issue_key(service.state().demo_account().id, "Bench", vt::devservice::KeyKind::Plain);
  if (!key || !vt::e2e::store_keys({"default"}, *key)) {
    std::fprintf(stderr, "the key could not be stored in the keyring\n");
    return std::nullopt;
  }
  const std::string base = service.api_base();
  const std::string folder = desktop.sync_folder().string();
  desktop.write_settings(R"({"server": ")" + base + R"(", "language": "ru", "sync_folder": ")" + folder +
                         R"(", "accounts": [{"id": "default", "name": "", "server": ")" + base +
                         R"(", "sync_folder": ")" + folder + R"(", "hidden_domains": []}], "active": "default"})");
  vt::e2e::Process client = desktop.start({}, {"WEBKIT_DISABLE_COMPOSITING_MODE=1"});
  if (client.pid <= 0) return std::nullopt;

  const auto began = Clock::now();
  const auto bench_folder = desktop.sync_folder() / "demo-site" / "bench";
  std::size_t seen = 0;
  while (Clock::now() - began < kSyncLimit) {
    seen = extra == 0 ? files_below(desktop.sync_folder()) : files_below(bench_folder);
    if ((extra == 0 && seen > 0) || (extra > 0 && seen >= extra)) break;
    if (::kill(client.pid, 0) != 0) break;
    std::this_thread::sleep_for(1s);
  }
  if ((extra > 0 && seen < extra) || seen == 0) {
    std::fprintf(stderr, "the folder shows %zu files of %zu; the client's output:\n%s\n", seen, extra,
                 desktop.stderr_of(client).c_str());
    desktop.stop(client);
    return std::nullopt;
  }
  std::printf("%zu files in the folder after %.1f s\n", files_below(desktop.sync_folder()),
              vt::bench::seconds_since(began));
  std::this_thread::sleep_for(settle);
  Idle idle;
  idle.files = files_below(desktop.sync_folder());
  const auto before = cpu_seconds(client.pid);
  std::this_thread::sleep_for(window);
  const auto after = cpu_seconds(client.pid);
  desktop.stop(client);
  if (!before || !after) return std::nullopt;
  idle.cpu = *after - *before;
  return idle;
}

int inner(const vt::bench::Options& options, const std::string& display) {
  ::setenv("DISPLAY", display.c_str(), 1);
  const std::size_t many = options.quick ? 2'000 : 100'000;
  const auto settle = options.quick ? 3s : 20s;
  const auto window = options.quick ? 5s : 60s;
  const auto few = idle_client(0, settle, window);
  const auto large = idle_client(many, settle, window);
  if (!few || !large) return 2;
  const double seconds = static_cast<double>(window.count());
  char note[200];
  std::snprintf(note, sizeof note, "%zu files: %.2f %% of a core; %zu files: %.2f %% of a core (aim: under 1 %%)",
                few->files, 100 * few->cpu / seconds, large->files, 100 * large->cpu / seconds);
  const bool met = vt::bench::report({.name = "idle client, CPU over " + std::to_string(window.count()) + " s",
                                      .unit = "s",
                                      .baseline = few->cpu,
                                      .ours = large->cpu,
                                      .ratio = few->cpu > 0 ? large->cpu / few->cpu : large->cpu > 0 ? 1e9 : 1,
                                      .goal = vt::bench::Goal::AtMost,
                                      .limit = 1.5,
                                      .note = note},
                                     options);
  return vt::bench::exit_status(met, options);
}

}  // namespace

int main(int argc, char** argv) {
  const auto parsed = vt::bench::parse_options(argc, argv);
  if (!parsed.ok) return 2;
  if (const char* display = std::getenv(kInnerDisplay); display && *display) return inner(parsed.options, display);
  std::error_code error;
  const auto self = std::filesystem::read_symlink("/proc/self/exe", error);
  return outer(parsed.options, error ? argv[0] : self.c_str());
}
