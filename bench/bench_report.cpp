/*
 * Gives benchmarks their shared frame: option parsing, timing of child programs, medians, a judged
 * report and a scratch folder. Control usually enters through run_in_scratch_folder, which parses
 * the options, creates the folder and hands both to the benchmark's own function. That function
 * reports its figures and turns the combined verdict into an exit status. Failures inside the
 * helpers come back as values, a negative time or an empty path, which callers must test.
 */
#include "bench/bench_report.h"

#include <fcntl.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/wait.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>

#include <nlohmann/json.hpp>

extern char** environ;

namespace vt::bench {

ParsedOptions parse_options(int argc, char** argv) {
  ParsedOptions parsed;
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--quick") == 0) {
      parsed.options.quick = true;
    } else {
      std::fprintf(stderr, "usage: %s [--quick]\n", argv[0]);
      parsed.ok = false;
    }
  }
  return parsed;
}

bool met(const Figure& figure) {
  // A zero baseline can make the ratio infinite or NaN; without this test infinity would satisfy
  // AtLeast.
  if (!std::isfinite(figure.ratio)) return false;
  switch (figure.goal) {
    case Goal::AtMost: return figure.ratio <= figure.limit;
    case Goal::AtLeast: return figure.ratio >= figure.limit;
    // The limit is a distance here: 0.25 accepts ratios from 0.75 to 1.25.
    case Goal::Within: return std::fabs(figure.ratio - 1.0) <= figure.limit;
  }
  return false;
}

namespace {

std::string goal_text(const Figure& figure) {
  char text[64];
  switch (figure.goal) {
    case Goal::AtMost: std::snprintf(text, sizeof text, "<= %.2f", figure.limit); break;
    case Goal::AtLeast: std::snprintf(text, sizeof text, ">= %.2f", figure.limit); break;
    case Goal::Within: std::snprintf(text, sizeof text, "1 +- %.2f", figure.limit); break;
  }
  return text;
}

}  // namespace

bool report(const Figure& figure, const Options& options) {
  const bool goal_met = met(figure);
  // Only the wording is softened for a quick run; the JSON line and the return value still say the
  // goal was missed.
  const char* verdict = goal_met ? "met" : (options.quick ? "missed (quick run, not judged)" : "MISSED");
  std::printf("%-40s %14.3f %14.3f %-6s %8.3f  %-12s %s\n", figure.name.c_str(), figure.baseline, figure.ours,
              figure.unit.c_str(), figure.ratio, goal_text(figure).c_str(), verdict);
  if (!figure.note.empty()) std::printf("    %s\n", figure.note.c_str());
  nlohmann::ordered_json line{{"figure", figure.name},   {"unit", figure.unit},
                              {"baseline", figure.baseline}, {"ours", figure.ours},
                              {"ratio", figure.ratio},   {"goal", goal_text(figure)},
                              {"met", goal_met},         {"quick", options.quick},
                              {"note", figure.note}};
  std::printf("BENCH %s\n", line.dump().c_str());
  // Piped output is block-buffered, so each figure is pushed out as soon as it is known.
  std::fflush(stdout);
  return goal_met;
}

int exit_status(bool all_met, const Options& options) { return all_met || options.quick ? 0 : 1; }

double seconds_since(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// Takes a copy because it sorts: {4, 1, 3, 2} becomes {1, 2, 3, 4}, and index 2 gives 3.
double median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  return values[values.size() / 2];
}

// Sorts positions instead of values: for {5, 1, 3} the order is {1, 2, 0}, so the result is 2,
// where the 3 stands.
std::size_t median_index(const std::vector<double>& values) {
  std::vector<std::size_t> order(values.size());
  for (std::size_t i = 0; i < order.size(); ++i) order[i] = i;
  std::sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) { return values[a] < values[b]; });
  return order[order.size() / 2];
}

double timed_program(std::vector<std::string> argv, bool discard_output) {
  std::vector<char*> args;
  // The pointers refer to the strings in argv, which must stay unchanged until the spawn; the list
  // needs a closing null.
  for (auto& arg : argv) args.push_back(arg.data());
  args.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  if (discard_output) posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  // Started before the spawn, so the time includes launching the program.
  const auto start = std::chrono::steady_clock::now();
  pid_t pid = 0;
  const int spawned = ::posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (spawned != 0) return -1;
  int status = 0;
  ::waitpid(pid, &status, 0);
  // The exit code means something only after a normal exit; death by a signal also gives -1.
  return WIFEXITED(status) && WEXITSTATUS(status) == 0 ? seconds_since(start) : -1;
}

ScratchFolder::ScratchFolder(const std::string& prefix) {
  std::error_code error;
  std::string pattern = (std::filesystem::temp_directory_path(error) / (prefix + "-XXXXXX")).string();
  // mkdtemp writes the final name into the pattern, so it is copied only on success.
  if (!error && ::mkdtemp(pattern.data())) path_ = pattern;
}

ScratchFolder::~ScratchFolder() {
  std::error_code ignored;
  if (!path_.empty()) std::filesystem::remove_all(path_, ignored);
}

int run_in_scratch_folder(int argc, char** argv, const std::string& prefix, const ScratchRun& run) {
  const auto parsed = parse_options(argc, argv);
  if (!parsed.ok) return 2;
  // Lives until run has returned, so the folder is removed after the last use of its path.
  ScratchFolder work(prefix);
  if (work.path().empty()) {
    std::fprintf(stderr, "no temporary folder\n");
    return 2;
  }
  return run(parsed.options, work.path());
}

}  // namespace vt::bench
