// The uninstaller's count of local-only files against `find -type f` over the same tree of
// 200,000 entries (a fifth of them recorded by the cloud-files layer, every tenth hidden), both
// from a warm cache, pairs taking turns; the middle ratio.
#include <fstream>
#include <iostream>
#include <unordered_set>

#include "bench/bench_report.h"
#include "desktop/shell/uninstall/uninstall_info.h"

int main(int argc, char** argv) {
  auto parsed = vt::bench::parse_options(argc, argv);
  if (!parsed.ok) return 2;
  const auto& options = parsed.options;
  vt::bench::ScratchFolder scratch("vt-bench-uninstall");
  if (scratch.path().empty()) return 1;
  // With a folder per 1,000 files, the full run makes 199,000 files and 199 folders, 199,199
  // entries; the quick one makes 2,002.
  const int files = options.quick ? 2000 : 199'000;
  const int per_folder = 1000;
  const auto root = scratch.path() / "Sync";
  std::unordered_set<std::string> recorded;
  for (int i = 0; i < files; ++i) {
    const std::string folder = "d" + std::to_string(i / per_folder);
    if (i % per_folder == 0) std::filesystem::create_directories(root / folder);
    const std::string name = (i % 10 == 0 ? "." : "") + std::to_string(i);
    std::ofstream(root / folder / name);
    // Recorded numbers end in 1 or 6 and hidden ones in 0, so no hidden file is recorded. The full
    // run records 39,800 and leaves 159,200. Keys are relative to root, such as "d1/1001".
    if (i % 5 == 1) recorded.insert(folder + "/" + name);
  }
  auto is_recorded = [&](const std::string& key) { return recorded.contains(key); };

  std::vector<double> ratios, ours, theirs;
  std::uint64_t count = 0;
  for (int pair = 0; pair < 5; ++pair) {
    double find_time = vt::bench::timed_program({"find", root.string(), "-type", "f"}, true);
    auto start = std::chrono::steady_clock::now();
    count = vt::shell::local_only_count(root, is_recorded);
    double our_time = vt::bench::seconds_since(start);
    // Checked before the division below, which needs a positive time.
    if (find_time <= 0) return 1;
    ours.push_back(our_time);
    theirs.push_back(find_time);
    ratios.push_back(our_time / find_time);
  }
  // An index rather than a value, so that both times in the figure come from the pair that gave
  // the middle ratio; separate medians could mix pairs.
  const auto middle = vt::bench::median_index(ratios);
  // The count comes from the last pair, over a tree that does not change between pairs.
  vt::bench::Figure figure{"un_info local-only count, " + std::to_string(files + files / per_folder) + " entries",
                           "s", theirs[middle], ours[middle], ratios[middle], vt::bench::Goal::AtMost, 2.0,
                           std::to_string(count) + " local-only files"};
  return vt::bench::exit_status(vt::bench::report(figure, options), options);
}
