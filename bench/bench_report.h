// What every benchmark prints: one row per figure (the baseline measured in the same run, our
// figure, their ratio and the goal the ratio is held to) and the same as a line of JSON that
// scripts/bench collects. A quick run measures at a smaller size to keep the program working;
// its ratios are shown but not judged.
#pragma once

#include <chrono>
#include <cstddef>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

namespace vt::bench {

struct Options {
  bool quick = false;
};

// Reads --quick; anything else is refused with a usage line on stderr (nullopt-like: ok false).
struct ParsedOptions {
  bool ok = true;
  Options options;
};
ParsedOptions parse_options(int argc, char** argv);

enum class Goal { AtMost, AtLeast, Within };

struct Figure {
  std::string name;
  std::string unit;        // of baseline and ours
  double baseline = 0;
  double ours = 0;
  double ratio = 0;        // as the goal reads it (ours / baseline unless the figure says otherwise)
  Goal goal = Goal::AtMost;
  double limit = 0;        // AtMost/AtLeast: the ratio's bound; Within: the allowed distance from 1
  std::string note;        // where the time or memory went, when the program can tell
};

bool met(const Figure& figure);

// Prints the row and the JSON line; gives whether the goal was met.
bool report(const Figure& figure, const Options& options);

// The program's exit status: a missed goal fails a full run only.
int exit_status(bool all_met, const Options& options);

double seconds_since(std::chrono::steady_clock::time_point start);
// The middle value (the upper one of an even count); the values must not be empty.
double median(std::vector<double> values);
// Where the middle value (as median() takes it) stands in `values`, so that a figure made of
// pairs can show the pair its ratio comes from; the values must not be empty.
std::size_t median_index(const std::vector<double>& values);

// Runs a program found on PATH with `argv` and waits for it; the seconds it took, or a negative
// value when it could not start or did not exit with 0. With `discard_output` its standard
// output goes to /dev/null.
double timed_program(std::vector<std::string> argv, bool discard_output = false);

// A folder of the benchmark's own under the system's temporary folder, removed with everything
// in it when the benchmark ends. path() is empty when it could not be made.
class ScratchFolder {
 public:
  explicit ScratchFolder(const std::string& prefix);
  ~ScratchFolder();
  ScratchFolder(const ScratchFolder&) = delete;
  ScratchFolder& operator=(const ScratchFolder&) = delete;
  const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
};

// The whole `main` of a benchmark that works in a scratch folder: reads the options, makes the
// folder (named after `prefix`), runs `run` in it and removes it again. The program's exit
// status: run's, or 2 when the options or the folder failed.
using ScratchRun = std::function<int(const Options& options, const std::filesystem::path& work)>;
int run_in_scratch_folder(int argc, char** argv, const std::string& prefix, const ScratchRun& run);

}  // namespace vt::bench
