// What the main window's page costs while nothing happens: the processor time of the client's
// web processes over 30 s on the overview, with the window shown and with it hidden, against a
// bare WebKitGTK window showing a static page (bench-helpers/vt_startup_baseline) measured in
// the same run. The baseline and the shown client take turns, a pair at a time, the first side
// changing from pair to pair; the figure is the middle pair's. Hidden, the page should cost
// about nothing: that figure is held to the baseline shown.
//
// It runs on an X server of its own with compositing left on, as on a desktop, in a private
// D-Bus session with an unlocked keyring and a private home; the development service runs in
// this process. A quick run takes one pair of 3 s windows.
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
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
#include "bench/x_session.h"
#include "devservice/service.h"
#include "tests/e2e/desktop_harness.h"
#include "tests/e2e/seed.h"

extern char** environ;

namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

constexpr const char* kClientTitle = "Varnotek CDN";
constexpr const char* kBaselineTitle = "vt idle page baseline";

// ---- The inner process: the service, the client, the baseline, and their web processes.

struct ProcStat {
  std::string name;
  pid_t parent = 0;
  double cpu = 0;  // user and system seconds of every thread
};

std::optional<ProcStat> proc_stat(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
  std::string text((std::istreambuf_iterator<char>(in)), {});
  const auto open = text.find('(');
  const auto close = text.rfind(')');
  if (open == std::string::npos || close == std::string::npos || close < open) return std::nullopt;
  ProcStat stat;
  stat.name = text.substr(open + 1, close - open - 1);
  std::istringstream fields(text.substr(close + 2));
  std::string state, field;
  unsigned long long utime = 0, stime = 0;
  fields >> state >> stat.parent;
  // Fields 5 to 13 come before utime (14) and stime (15).
  for (int i = 5; i <= 13 && fields >> field; ++i) {
  }
  if (!(fields >> utime >> stime)) return std::nullopt;
  stat.cpu = static_cast<double>(utime + stime) / static_cast<double>(::sysconf(_SC_CLK_TCK));
  return stat;
}

// The processor seconds used so far by each web process below `root` (WebKit may start them
// through a helper, so every descendant is looked at).
std::map<pid_t, double> web_process_seconds(pid_t root) {
  std::vector<std::pair<pid_t, ProcStat>> all;
  std::error_code error;
  for (auto it = std::filesystem::directory_iterator("/proc", error);
       !error && it != std::filesystem::directory_iterator(); it.increment(error)) {
    const std::string name = it->path().filename();
    if (name.empty() || name.find_first_not_of("0123456789") != std::string::npos) continue;
    const pid_t pid = std::stoi(name);
    if (auto stat = proc_stat(pid)) all.emplace_back(pid, std::move(*stat));
  }
  std::vector<pid_t> below{root};
  std::map<pid_t, double> seconds;
  for (std::size_t i = 0; i < below.size(); ++i) {
    for (const auto& [pid, stat] : all) {
      if (stat.parent != below[i]) continue;
      below.push_back(pid);
      if (stat.name.rfind("WebKitWebProces", 0) == 0) seconds[pid] = stat.cpu;
    }
  }
  return seconds;
}

// The web processes' processor seconds over `window`, once `settle` has passed; nothing when
// there is no web process or one of them ended meanwhile (its time would be lost).
std::optional<double> idle_seconds(pid_t root, std::chrono::seconds settle, std::chrono::seconds window) {
  std::this_thread::sleep_for(settle);
  const auto before = web_process_seconds(root);
  std::this_thread::sleep_for(window);
  const auto after = web_process_seconds(root);
  if (before.empty()) {
    std::fprintf(stderr, "no web process below %d\n", static_cast<int>(root));
    return std::nullopt;
  }
  double seconds = 0;
  for (const auto& [pid, cpu] : after) {
    const auto earlier = before.find(pid);
    seconds += earlier == before.end() ? cpu : cpu - earlier->second;
  }
  for (const auto& [pid, cpu] : before) {
    if (after.count(pid) == 0) {
      std::fprintf(stderr, "the web process %d ended during the measurement\n", static_cast<int>(pid));
      return std::nullopt;
    }
  }
  return seconds;
}

struct Pair {
  double baseline = 0, shown = 0, hidden = 0;
};

std::optional<Pair> measure_pair(vt::e2e::Desktop& desktop, vt::e2e::Process& client, bool baseline_first,
                                 std::chrono::seconds settle, std::chrono::seconds window) {
  Pair pair;
  const auto baseline = [&]() -> bool {
    vt::e2e::Process bare = desktop.start_program({VT_STARTUP_BASELINE, kBaselineTitle});
    if (!vt::e2e::Desktop::wait_until([&] { return desktop.window_viewable(kBaselineTitle); }, 60s)) {
      std::fprintf(stderr, "the baseline window did not show\n");
      desktop.stop(bare);
      return false;
    }
    const auto seconds = idle_seconds(bare.pid, settle, window);
    desktop.stop(bare);
    if (!seconds) return false;
    pair.baseline = *seconds;
    return true;
  };
  const auto ours = [&]() -> bool {
    // A second start brings the running client's window back, as from the menu.
    vt::e2e::Process again = desktop.start({});
    (void)desktop.wait_exit(again, 30s);
    if (!vt::e2e::Desktop::wait_until([&] { return desktop.window_viewable(kClientTitle); }, 60s)) {
      std::fprintf(stderr, "the client's window did not show\n");
      return false;
    }
    const auto shown = idle_seconds(client.pid, settle, window);
    if (!shown) return false;
    pair.shown = *shown;
    if (!desktop.request_close(kClientTitle) ||
        !vt::e2e::Desktop::wait_until([&] { return !desktop.window_viewable(kClientTitle); }, 30s)) {
      std::fprintf(stderr, "the client's window did not hide\n");
      return false;
    }
    const auto hidden = idle_seconds(client.pid, settle, window);
    if (!hidden) return false;
    pair.hidden = *hidden;
    return true;
  };
  if (baseline_first ? !(baseline() && ours()) : !(ours() && baseline())) return std::nullopt;
  return pair;
}

int inner(const vt::bench::Options& options, const std::string& display) {
  ::setenv("DISPLAY", display.c_str(), 1);
  const auto settle = options.quick ? 2s : 5s;
  const auto window = options.quick ? 3s : 30s;
  const int pairs = options.quick ? 1 : 3;

  vt::e2e::Desktop desktop;
  if (!desktop.start_tray_host()) {
    std::fprintf(stderr, "the tray host did not take the tray\n");
    return 2;
  }
  auto started = vt::devservice::DevService::start(vt::devservice::Options{desktop.root() / "service"});
  if (!started) {
    std::fprintf(stderr, "the service did not start: %s\n", started.error().message.c_str());
    return 2;
  }
  auto& service = **started;
  auto key = service.state().issue_key(service.state().demo_account().id, "Bench", vt::devservice::KeyKind::Plain);
  if (!key || !vt::e2e::store_keys({"default"}, *key)) {
    std::fprintf(stderr, "the key could not be stored in the keyring\n");
    return 2;
  }
  const std::string base = service.api_base();
  const std::string folder = desktop.sync_folder().string();
  desktop.write_settings(R"({"server": ")" + base + R"(", "language": "ru", "sync_folder": ")" + folder +
                         R"(", "accounts": [{"id": "default", "name": "", "server": ")" + base +
                         R"(", "sync_folder": ")" + folder + R"(", "hidden_domains": []}], "active": "default"})");
  vt::e2e::Process client = desktop.start({});
  if (client.pid <= 0) return 2;
  // Signed in, the window opens on the overview; the idle figure starts once the first listing
  // has put the account's files into the folder.
  const bool ready = vt::e2e::Desktop::wait_until(
      [&] {
        std::error_code error;
        return desktop.window_viewable(kClientTitle) &&
               !std::filesystem::is_empty(desktop.sync_folder(), error) && !error;
      },
      120s);
  if (!ready) {
    std::fprintf(stderr, "the client did not reach its overview; its output:\n%s\n", desktop.stderr_of(client).c_str());
    desktop.stop(client);
    return 2;
  }

  std::vector<Pair> measured;
  for (int i = 0; i < pairs; ++i) {
    auto pair = measure_pair(desktop, client, i % 2 == 0, settle, window);
    if (!pair) {
      std::fprintf(stderr, "the client's output:\n%s\n", desktop.stderr_of(client).c_str());
      desktop.stop(client);
      return 2;
    }
    std::printf("pair %d: baseline %.3f s, shown %.3f s, hidden %.3f s\n", i + 1, pair->baseline, pair->shown,
                pair->hidden);
    measured.push_back(*pair);
  }
  desktop.stop(client);

  // A static page may cost next to nothing; a tick of the clock keeps the ratios finite.
  const double tick = 1.0 / static_cast<double>(::sysconf(_SC_CLK_TCK));
  std::vector<double> shown_ratios, hidden_ratios;
  for (const Pair& pair : measured) {
    shown_ratios.push_back(pair.shown / std::max(pair.baseline, tick));
    hidden_ratios.push_back(pair.hidden / std::max(pair.baseline, tick));
  }
  const Pair& middle = measured[vt::bench::median_index(shown_ratios)];
  const Pair& middle_hidden = measured[vt::bench::median_index(hidden_ratios)];
  const double seconds = static_cast<double>(window.count());
  char note[240];
  std::snprintf(note, sizeof note,
                "the middle of %d pairs (%.2f to %.2f); shares of a core: baseline %.2f %%, shown %.2f %%, hidden %.2f %%",
                pairs, *std::min_element(shown_ratios.begin(), shown_ratios.end()),
                *std::max_element(shown_ratios.begin(), shown_ratios.end()), 100 * middle.baseline / seconds,
                100 * middle.shown / seconds, 100 * middle_hidden.hidden / seconds);
  const std::string over = " over " + std::to_string(window.count()) + " s";
  const bool shown_met = vt::bench::report({.name = "idle overview shown, web process CPU" + over,
                                            .unit = "s",
                                            .baseline = middle.baseline,
                                            .ours = middle.shown,
                                            .ratio = shown_ratios[vt::bench::median_index(shown_ratios)],
                                            .goal = vt::bench::Goal::AtMost,
                                            .limit = 2.0,
                                            .note = note},
                                           options);
  // Hidden, nothing is painted: it may cost no more than a static page on the screen, which is
  // next to nothing.
  const bool hidden_met = vt::bench::report({.name = "idle overview hidden, web process CPU" + over,
                                             .unit = "s",
                                             .baseline = middle_hidden.baseline,
                                             .ours = middle_hidden.hidden,
                                             .ratio = hidden_ratios[vt::bench::median_index(hidden_ratios)],
                                             .goal = vt::bench::Goal::AtMost,
                                             .limit = 1.0,
                                             .note = "against the bare window shown"},
                                            options);
  return vt::bench::exit_status(shown_met && hidden_met, options);
}

}  // namespace

int main(int argc, char** argv) {
  return vt::bench::run_in_x_session(
      argc, argv, {.inner_display_variable = "VT_IDLE_PAGE_BENCH_DISPLAY", .what = "the idle page", .also_needed = {"tint2"}},
      inner);
}
