// The service's file list becoming the sync folder, and what the folder costs once it is there:
//  - full listing -> placeholders: the first poll of the change feed (the client's request, its
//    reading of the pages and the apply step) turning 100,000 service files into cloud-only
//    placeholders, against a C loop creating 100,000 sparse files of the same sizes in the same
//    folders (goal: at most 3 times as long);
//  - memory per file: the rise of the resident size over that poll, per file (the client's
//    index, its identity cache and the layer's store; goal: at most 500 bytes);
//  - idle local pass: one local pass over the settled folder, against `find` over the same
//    tree (goal: at most 2 times as long).
// The three share one listing, since making 100,000 files is most of the run. A quick run uses
// 2,000 files.
#include <fcntl.h>
#include <malloc.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <set>
#include <string>
#include <vector>

#include "base/clock.h"
#include "base/stop_signal.h"
#include "bench/bench_report.h"
#include "bench/sync_bench_fixture.h"
#include "desktop/sync/file_index.h"
#include "desktop/sync/identity.h"
#include "desktop/sync/local_pass.h"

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

long long trimmed_resident_bytes() {
  ::malloc_trim(0);
  return bench::resident_bytes();
}

int run(const bench::Options& options, const std::filesystem::path& work) {
  const std::size_t count = options.quick ? 2'000 : 100'000;
  const std::size_t per_folder = 1'000;
  std::vector<std::filesystem::path> names;
  std::vector<std::int64_t> sizes;
  names.reserve(count);
  sizes.reserve(count);
  for (std::size_t i = 0; i < count; ++i) {
    char name[64];
    std::snprintf(name, sizeof name, "dir-%03zu/file-%06zu.bin", i / per_folder, i);
    names.emplace_back(name);
    sizes.push_back(static_cast<std::int64_t>(1024 * (1 + i % 64)));
  }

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
  const double per_file = static_cast<double>(after - before) / static_cast<double>(count);
  all_met &= bench::report({.name = "memory per synced file",
                            .unit = "bytes",
                            .baseline = 500,
                            .ours = per_file,
                            .ratio = per_file / 500,
                            .goal = bench::Goal::AtMost,
                            .limit = 1.0,
                            .note = "resident size after the listing minus before, over " + std::to_string(count) +
                                    " files"},
                           options);

  // The idle pass: the first pass after the listing takes the folder in; the next ones find
  // nothing to do, which is the state a client spends its day in.
  StopSignal stop;
  sync::EngineStatus status;
  sync::EngineRun engine_run{&fixture.client(), fixture.service().api_base(), fixture.key(), fixture.sync_folder(),
                             &stop, &status, &system_clock()};
  sync::LocalPassMemory memory;
  sync::EngineParts parts = sync::engine_parts();
  sync::fill_upload_parts(parts);
  sync::run_local_pass(engine_run, memory, parts);
  std::vector<double> passes, finds;
  for (int round = 0; round < 3; ++round) {
    const auto pass_start = Clock::now();
    sync::run_local_pass(engine_run, memory, parts);
    passes.push_back(seconds_since(pass_start));
    finds.push_back(timed_find(fixture.sync_folder()));
  }
  if (*std::min_element(finds.begin(), finds.end()) <= 0) {
    std::fprintf(stderr, "find failed\n");
    return 2;
  }
  all_met &= bench::report({.name = "idle local pass over " + std::to_string(count) + " files",
                            .unit = "s",
                            .baseline = median(finds),
                            .ours = median(passes),
                            .ratio = median(passes) / median(finds),
                            .goal = bench::Goal::AtMost,
                            .limit = 2.0,
                            .note = "median of 3, after one pass that takes the folder in"},
                           options);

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
  const auto parsed = bench::parse_options(argc, argv);
  if (!parsed.ok) return 2;
  int status = 2;
  {
    bench::ScratchFolder work("vt-bench-listing");
    if (work.path().empty()) {
      std::fprintf(stderr, "no temporary folder\n");
      return 2;
    }
    status = run(parsed.options, work.path());
  }
  return status;
}
