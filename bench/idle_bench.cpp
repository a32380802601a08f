// What an idle client costs: the processor time of the whole running vtcdn-desktop over a minute
// once it has settled, signed in with 100,000 synced files, against the same client with the
// demo account's few files. An idle client should cost about the same whatever the size of its
// folder; the figure's note gives both as a share of one core.
//
// Like the start-up benchmark it runs on an X server of its own, in a private D-Bus session with
// an unlocked keyring and a private home; the development service runs in this process and the
// files are put straight into its store. A quick run uses 2,000 files and a window of 5 s.
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "bench/bench_report.h"
#include "bench/x_session.h"
#include "devservice/service.h"
#include "tests/e2e/desktop_harness.h"
#include "tests/e2e/seed.h"

namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

// Only stops a client that never finishes its listing; no measure of speed.
constexpr auto kSyncLimit = 15min;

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

int inner(const vt::bench::Options& options, const std::string&) {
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
  return vt::bench::run_in_x_session(argc, argv, {.inner_display_variable = "VT_IDLE_BENCH_DISPLAY", .what = "the idle client"},
                                     inner);
}
