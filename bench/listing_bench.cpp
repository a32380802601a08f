// The service's file list becoming the sync folder, and what the folder costs once it is there:
//  - full listing -> placeholders: the first poll of the change feed (the client's request, its
//    reading of the pages and the apply step) turning 100,000 service files into cloud-only
//    placeholders, against a C loop creating 100,000 sparse files of the same sizes in the same
//    folders (goal: at most 3 times as long);
//  - memory per file: the rise of the resident size over a full listing, per file (the
//    client's index, its identity cache and the layer's store; goal: at most 500 bytes), for
//    10,000, 100,000 and 300,000 files, each listed by a process of its own whose heap holds
//    nothing else (the goal holds from 100,000 on: a small folder carries the fixed costs);
//  - idle local pass: one local pass over the settled folder, against `find` over the same
//    tree (goal: at most 2 times as long), with the FUSE front mounted (where FUSE can be used)
//    and with the folder in place.
// The three share one listing, since making 100,000 files is most of the run. A quick run uses
// 2,000 files.
#include <fcntl.h>
#include <malloc.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "base/clock.h"
#include "base/stop_signal.h"
#include "bench/bench_report.h"
#include "bench/sync_bench_fixture.h"
#include "desktop/sync/tables/file_index.h"
#include "desktop/sync/tables/identity.h"
#include "desktop/sync/uploads/local_pass.h"
#include "platform/cloud_files/fuse_front.h"

namespace {

using namespace vt;
using Clock = std::chrono::steady_clock;
using bench::median;
using bench::seconds_since;

// The baseline: every file made with open, ftruncate and close (a sparse file of its size), each
// folder with mkdir; the seconds it took, or a negative value on failure.
double sparse_files(const std::filesystem::path& root, const std::vector<std::filesystem::path>& names,
                    const std::vector<std::int64_t>& sizes) {
  const auto start = Clock::now();
  std::set<std::filesystem::path> made;
  for (std::size_t i = 0; i < names.size(); ++i) {
    const auto path = root / names[i];
    const auto parent = path.parent_path();
    if (made.insert(parent).second) {
      std::error_code error;
      std::filesystem::create_directories(parent, error);
      if (error) return -1;
    }
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
    if (fd < 0) return -1;
    const bool sized = ::ftruncate(fd, sizes[i]) == 0;
    ::close(fd);
    if (!sized) return -1;
  }
  return seconds_since(start);
}

// `find` over the folder with its output thrown away; the seconds it took.
double timed_find(const std::filesystem::path& folder) {
  return vt::bench::timed_program({"find", folder.string()}, true);
}

// The idle pass against `find` over the same tree on the disk (the backing folder while the
// front is mounted: the pass walks that tree too, and `find` through the mount would time the
// front instead). Both sides take turns at going first after a first pair that only warms the
// caches; each pair gives a ratio and the figure is the middle one. Beside it, a pass that
// remembers nothing of earlier passes (every folder listed and every file looked at), as a
// pass runs when the layer cannot tell which folders changed.
struct IdleFigure {
  std::vector<double> passes, finds, ratios;
  std::vector<double> full_passes, full_ratios;
};

std::optional<IdleFigure> idle_pass_figure(bench::SyncFixture& fixture, sync::EngineRun& engine_run,
                                           const sync::EngineParts& parts, int pairs) {
  auto tree = fixture.layer().storage_path(fixture.sync_folder());
  if (!tree) {
    std::fprintf(stderr, "no storage path of the folder: %s\n", tree.error().message.c_str());
    return std::nullopt;
  }
  sync::LocalPassMemory memory;
  sync::run_local_pass(engine_run, memory, parts);  // takes the folder in
  IdleFigure figure;
  for (int round = -1; round < pairs; ++round) {
    double pass = 0, find = 0;
    for (int side = 0; side < 2; ++side) {
      if ((side == 0) == (round % 2 == 0)) {
        const auto start = Clock::now();
        sync::run_local_pass(engine_run, memory, parts);
        pass = seconds_since(start);
      } else {
        find = timed_find(*tree);
      }
    }
    sync::LocalPassMemory fresh;
    const auto start = Clock::now();
    sync::run_local_pass(engine_run, fresh, parts);
    const double full = seconds_since(start);
    if (find <= 0) {
      std::fprintf(stderr, "find failed\n");
      return std::nullopt;
    }
    if (round < 0) continue;  // the warm-up pair
    figure.passes.push_back(pass);
    figure.finds.push_back(find);
    figure.ratios.push_back(pass / find);
    figure.full_passes.push_back(full);
    figure.full_ratios.push_back(full / find);
  }
  return figure;
}

bool report_idle(const IdleFigure& figure, std::size_t count, const std::string& where, const std::string& how,
                 const bench::Options& options) {
  const auto [low, high] = std::minmax_element(figure.ratios.begin(), figure.ratios.end());
  const auto [full_low, full_high] = std::minmax_element(figure.full_ratios.begin(), figure.full_ratios.end());
  const std::size_t middle = bench::median_index(figure.ratios);
  char note[512];
  std::snprintf(note, sizeof note,
                "%s; find over the tree on the disk; the middle of %zu pairs taking turns, warm caches (pairs %.3f to "
                "%.3f, the pass %.2f ms); a pass that lists every folder: %.3f s, %.2fx (%.2f to %.2f)",
                how.c_str(), figure.ratios.size(), *low, *high, figure.passes[middle] * 1000, median(figure.full_passes),
                median(figure.full_ratios),
                *full_low, *full_high);
  bool met = bench::report({.name = "idle local pass over " + std::to_string(count) + " files, " + where,
                            .unit = "s",
                            .baseline = figure.finds[middle],
                            .ours = figure.passes[middle],
                            .ratio = figure.ratios[middle],
                            .goal = bench::Goal::AtMost,
                            .limit = 2.0,
                            .note = note},
                           options);
  // The relist at the start and every few minutes, when every folder is listed and every file
  // looked at whatever the stamps say.
  const std::size_t full_middle = bench::median_index(figure.full_ratios);
  met &= bench::report({.name = "full relist of " + std::to_string(count) + " files, " + where,
                        .unit = "s",
                        .baseline = figure.finds[full_middle],
                        .ours = figure.full_passes[full_middle],
                        .ratio = figure.full_ratios[full_middle],
                        .goal = bench::Goal::AtMost,
                        .limit = 2.0,
                        .note = "a local pass that remembers nothing of earlier passes, against find over the same "
                                "tree, in the same pairs"},
                       options);
  return met;
}

long long trimmed_resident_bytes() {
  ::malloc_trim(0);
  return bench::resident_bytes();
}

// The service's files as the listing makes them: folders of 1,000, sizes of 1 to 64 KiB.
void bench_files(std::size_t count, std::vector<std::filesystem::path>& names, std::vector<std::int64_t>& sizes) {
  const std::size_t per_folder = 1'000;
  names.reserve(count);
  sizes.reserve(count);
  for (std::size_t i = 0; i < count; ++i) {
    char name[64];
    std::snprintf(name, sizeof name, "dir-%03zu/file-%06zu.bin", i / per_folder, i);
    names.emplace_back(name);
    sizes.push_back(static_cast<std::int64_t>(1024 * (1 + i % 64)));
  }
}

// Set in a child of the full run: the child lists this many files, prints its memory per file
// and ends. A process of its own for each size, so that no size inherits another's heap.
constexpr const char* kMemoryOnly = "VT_LISTING_MEMORY_FILES";

int memory_only(std::size_t count, const std::filesystem::path& work) {
  std::vector<std::filesystem::path> names;
  std::vector<std::int64_t> sizes;
  bench_files(count, names, sizes);
  auto started = bench::SyncFixture::start(work);
  if (!started) return 2;
  bench::SyncFixture& fixture = **started;
  if (!fixture.put_files(names, sizes)) return 2;
  names = {};
  sizes = {};
  const long long before = trimmed_resident_bytes();
  if (!fixture.pull() || sync::file_index_size() < count) return 2;
  const long long after = trimmed_resident_bytes();
  std::printf("MEMORY %.1f\n", static_cast<double>(after - before) / static_cast<double>(count));
  return 0;
}

// The memory per file of a listing of `count` files, measured by a child; negative on failure.
double memory_at(std::size_t count) {
  std::error_code error;
  const auto self = std::filesystem::read_symlink("/proc/self/exe", error);
  if (error) return -1;
  const std::string command = "env " + std::string(kMemoryOnly) + "=" + std::to_string(count) + " '" + self.string() + "'";
  FILE* pipe = ::popen(command.c_str(), "r");
  if (!pipe) return -1;
  double per_file = -1;
  char line[256];
  while (std::fgets(line, sizeof line, pipe)) std::sscanf(line, "MEMORY %lf", &per_file);
  return ::pclose(pipe) == 0 ? per_file : -1;
}

int run(const bench::Options& options, const std::filesystem::path& work) {
  const std::size_t count = options.quick ? 2'000 : 100'000;
  std::vector<std::filesystem::path> names;
  std::vector<std::int64_t> sizes;
  bench_files(count, names, sizes);

  auto started = bench::SyncFixture::start(work);
  if (!started) {
    std::fprintf(stderr, "the set-up failed: %s\n", started.error().message.c_str());
    return 2;
  }
  bench::SyncFixture& fixture = **started;
  auto seeding = Clock::now();
  if (auto put = fixture.put_files(names, sizes); !put) {
    std::fprintf(stderr, "the service did not take the files: %s\n", put.error().message.c_str());
    return 2;
  }
  std::printf("%zu files put into the service in %.1f s\n", count, seconds_since(seeding));

  std::vector<std::filesystem::path> baseline_names;
  for (const auto& name : names) baseline_names.push_back(std::filesystem::path("demo-site/bench") / name);
  const double baseline = sparse_files(work / "sparse", baseline_names, sizes);
  if (baseline <= 0) {
    std::fprintf(stderr, "the sparse files could not be made\n");
    return 2;
  }

  const long long before = trimmed_resident_bytes();
  const double heap_before = static_cast<double>(::mallinfo2().uordblks);
  const auto listing_start = Clock::now();
  if (auto pulled = fixture.pull(); !pulled) {
    std::fprintf(stderr, "the full listing failed: %s\n", pulled.error().message.c_str());
    return 2;
  }
  const double listing = seconds_since(listing_start);
  const long long after = trimmed_resident_bytes();
  // Every file must have become a placeholder of its size, or the time means nothing.
  const std::size_t indexed = sync::file_index_size();
  auto last = fixture.layer().get_file_attributes(fixture.local_path(names.back()));
  if (indexed < count || !last || last->file_size != sizes.back()) {
    std::fprintf(stderr, "the listing left %zu of %zu files indexed%s\n", indexed, count,
                 last ? "" : ", the last one has no placeholder");
    return 2;
  }

  bool all_met = bench::report({.name = "full listing of " + std::to_string(count) + " files -> placeholders",
                                .unit = "s",
                                .baseline = baseline,
                                .ours = listing,
                                .ratio = listing / baseline,
                                .goal = bench::Goal::AtMost,
                                .limit = 3.0,
                                .note = "baseline: open+ftruncate+close of sparse files"},
                               options);
  // This process's heap also holds the benchmark's own lists and what the baseline left, among
  // which the listing's records fall: a full run takes the figure from a process of its own, as
  // it does for the other sizes.
  const double per_file =
      options.quick ? static_cast<double>(after - before) / static_cast<double>(count) : memory_at(count);
  if (per_file < 0) {
    std::fprintf(stderr, "the memory of a listing of %zu files could not be measured\n", count);
    return 2;
  }
  // The fixed costs weigh on a small folder; from 100,000 files on the goal holds. A quick run
  // measures its one size only.
  std::string sizes_note;
  double large = -1;
  if (!options.quick) {
    const double small = memory_at(10'000);
    large = memory_at(300'000);
    if (small < 0 || large < 0) {
      std::fprintf(stderr, "the memory of a listing of 10,000 or 300,000 files could not be measured\n");
      return 2;
    }
    char text[80];
    std::snprintf(text, sizeof text, "; 10,000 files (fixed costs weigh): %.0f bytes", small);
    sizes_note = text;
  }
  all_met &= bench::report({.name = "memory per synced file",
                            .unit = "bytes",
                            .baseline = 500,
                            .ours = per_file,
                            .ratio = per_file / 500,
                            .goal = bench::Goal::AtMost,
                            .limit = 1.0,
                            .note = "resident size after the listing minus before, over " + std::to_string(count) +
                                    " files listed by a process of its own" + sizes_note},
                           options);
  if (large >= 0)
    all_met &= bench::report({.name = "memory per synced file, 300,000",
                              .unit = "bytes",
                              .baseline = 500,
                              .ours = large,
                              .ratio = large / 500,
                              .goal = bench::Goal::AtMost,
                              .limit = 1.0,
                              .note = "the same, listed by a process of its own"},
                             options);

  // The idle pass: the first pass after the listing takes the folder in; the next ones find
  // nothing to do, which is the state a client spends its day in. It is measured as the client
  // runs by default, with the FUSE front mounted over the folder where FUSE can be used, and
  // then with the folder in place, as it runs without FUSE.
  StopSignal stop;
  sync::EngineStatus status;
  sync::EngineRun engine_run{&fixture.client(), fixture.service().api_base(), fixture.key(), fixture.sync_folder(),
                             &stop, &status, &system_clock()};
  sync::EngineParts parts = sync::engine_parts();
  sync::fill_upload_parts(parts);
  const int pairs = options.quick ? 3 : 9;
  const auto support = platform::fuse_support();
  if (support.usable) {
    auto mount = platform::mount_sync_folder(fixture.layer(), fixture.sync_folder());
    if (mount) {
      auto idle = idle_pass_figure(fixture, engine_run, parts, pairs);
      if (!idle) return 2;
      all_met &= report_idle(*idle, count, "mounted", "the FUSE front mounted over the folder, as the client runs",
                             options);
      if (auto unmounted = (*mount)->unmount(); !unmounted) {
        std::fprintf(stderr, "unmount: %s\n", unmounted.error().message.c_str());
        return 2;
      }
    } else {
      std::printf("the FUSE front could not be mounted, the mounted pass is not measured: %s\n",
                  mount.error().message.c_str());
    }
  } else {
    std::printf("FUSE is not usable here, the mounted pass is not measured: %s\n", support.why_not.c_str());
  }
  auto idle = idle_pass_figure(fixture, engine_run, parts, pairs);
  if (!idle) return 2;
  all_met &= report_idle(*idle, count, "in place", "the folder in place, as without FUSE", options);

  // Where the memory per file went, in heap bytes in use (the resident size keeps freed pages
  // that lie among live ones): the part the client's index and identity cache hold shows when
  // they are dropped; the rest is mostly the layer's store of placeholder records.
  const auto heap_in_use = [] { return static_cast<double>(::mallinfo2().uordblks); };
  const double synced = heap_in_use();
  sync::file_index_clear();
  sync::identity_cache_clear();
  const double without_index = heap_in_use();
  std::printf("heap per file after the listing: %.0f bytes above the start, of which the file index and identity "
              "cache hold %.0f\n",
              (synced - heap_before) / static_cast<double>(count), (synced - without_index) / static_cast<double>(count));
  return bench::exit_status(all_met, options);
}

}  // namespace

int main(int argc, char** argv) {
  return vt::bench::run_in_scratch_folder(argc, argv, "vt-bench-listing",
                                      [](const vt::bench::Options& options, const std::filesystem::path& work) {
                                        const char* memory_files = std::getenv(kMemoryOnly);
                                        return memory_files ? memory_only(std::strtoull(memory_files, nullptr, 10), work)
                                                            : run(options, work);
                                      });
}
