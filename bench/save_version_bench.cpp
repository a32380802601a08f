// Saving an earlier version of a large file (1 GiB; 16 MiB in a quick run) from the development
// service into a local file, as the versions page's save does once the user has chosen where:
// the growth of the resident size while it runs (goal: at most 16 MiB, the service's own
// serving in-process included), with its speed against the curl program writing the same
// download into a file beside it, in pairs whose first side takes turns, in the note.
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "bench/bench_report.h"
#include "desktop/commands/versions/version_download.h"
#include "desktop/sync/session/session.h"
#include "devservice/service.h"

namespace {

using namespace vt;
using Clock = std::chrono::steady_clock;
using bench::seconds_since;

// The second number in statm is the resident page count, so it is multiplied by the page size to
// get bytes. If the file can't be read, both numbers stay 0 and so does the result.
long long resident_bytes() {
  std::ifstream statm("/proc/self/statm");
  long long size = 0, resident = 0;
  statm >> size >> resident;
  return resident * sysconf(_SC_PAGESIZE);
}

// Samples the resident size every few milliseconds until stopped; keeps the highest.
class PeakSampler {
 public:
  PeakSampler() : thread_([this] {
      while (!stop_) {
        const long long now = resident_bytes();
        if (now > peak_) peak_ = now;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
      }
    }) {}
  // Call this exactly once for each sampler: a second join would throw, and destroying the sampler
  // with its thread still joinable would end the program. A peak that comes and goes between two
  // samples can be missed.
  long long finish() {
    stop_ = true;
    thread_.join();
    return peak_;
  }

 private:
  // Members are initialised in the order they are declared, so thread_ has to stay last: its loop
  // reads stop_ and peak_ as soon as it starts.
  std::atomic<bool> stop_{false};
  std::atomic<long long> peak_{0};
  std::thread thread_;
};

// The large content, then a small one over it: the large one is the version to save.
Result<std::int64_t> large_version(devservice::DevService& service, std::int64_t size) {
  auto writer = service.content().begin();
  if (!writer) return writer.error();
  // One buffer of 1 MiB (131072 words) is refilled for each piece, so making the content doesn't
  // need the whole size in memory, which would raise the resident size before the measurement.
  std::vector<std::uint64_t> words((1 << 20) / sizeof(std::uint64_t));
  // The fixed start value gives the same bytes on each run.
  std::uint64_t state = 0x9E3779B97F4A7C15ULL;
  for (std::int64_t done = 0; done < size;) {
    for (auto& word : words) {
      state = state * 6364136223846793005ULL + 1442695040888963407ULL;
      // The low bits of such a generator repeat after short periods, so the high bits are mixed
      // into them.
      word = state ^ (state >> 29);
    }
    // The last piece may be shorter than the buffer. With 16 MiB the loop writes 16 full pieces
    // and done ends exactly at size.
    const auto take = static_cast<size_t>(std::min<std::int64_t>(size - done, static_cast<std::int64_t>(words.size() * 8)));
    if (auto written = (*writer)->write(reinterpret_cast<const char*>(words.data()), take); !written) return written.error();
    done += static_cast<std::int64_t>(take);
  }
  auto blob = (*writer)->commit();
  if (!blob) return blob.error();
  const std::string account = service.files().domain_owner("demo-site").value_or("");
  // Round 0 stores the large blob and round 1 overwrites the same path with a few bytes, which
  // turns the large content into an earlier version. The blob is moved from in round 0 only.
  for (int round = 0; round < 2; ++round) {
    devservice::PutRequest put;
    put.account = account;
    put.place = {"demo-site", "files", "large.bin"};
    if (round == 0) {
      put.content = std::move(*blob);
    } else {
      auto small = service.content().put("small");
      if (!small) return small.error();
      put.content = std::move(*small);
    }
    put.if_exists = devservice::IfExists::Overwrite;
    if (auto stored = service.files().put(std::move(put)); !stored) return stored.error();
  }
  auto file = service.files().find_live(account, {"demo-site", "files", "large.bin"});
  if (!file || file->versions.empty()) return fail("the version was not kept");
  // The front entry is taken to be the large content. Were it another version, the size checks in
  // run would not match and the benchmark would end with 2.
  return file->versions.front().id;
}

// Returns 2 when the set-up or a round fails, before any figure is reported; otherwise the status
// follows from whether the memory goal was met.
int run(const bench::Options& options, const std::filesystem::path& work) {
  const std::int64_t mib = options.quick ? 16 : 1024;
  const std::int64_t size = mib << 20;
  auto started = devservice::DevService::start(devservice::Options{work / "service"});
  if (!started) {
    std::fprintf(stderr, "the service did not start: %s\n", started.error().message.c_str());
    return 2;
  }
  devservice::DevService& service = **started;
  auto key = service.state().issue_key("demo", "bench", devservice::KeyKind::Plain);
  // A failed key is passed on as the version's error, so the one check below covers both steps and
  // *key can be read after it.
  auto version = key ? large_version(service, size) : Result<std::int64_t>(key.error());
  if (!version) {
    std::fprintf(stderr, "the set-up failed: %s\n", version.error().message.c_str());
    return 2;
  }
  // Must come before the first save: download_to_file is given only the version id and a path, not
  // the address or the key.
  sync::set_session({service.api_base(), *key});
  const std::string url = service.api_base() + "/files/versions/" + std::to_string(*version) + "/download";
  const auto header_file = work / "headers";
  // The temporary stream is closed at the end of this statement, so the header is on disk before
  // curl reads it through its @file form. This also keeps the key off curl's command line.
  std::ofstream(header_file, std::ios::trunc) << "X-API-Key: " << *key << "\n";
  const auto theirs_file = work / "curl.bin", ours_file = work / "saved.bin";

  auto curl_round = [&]() -> double {
    const double took = bench::timed_program(
        {"curl", "-sS", "-f", "-H", "@" + header_file.string(), "-o", theirs_file.string(), url});
    std::error_code error;
    // On an error file_size returns the largest value of its type, which never equals size, so a
    // missing file counts as a failed round just as a short one does.
    const bool whole = std::filesystem::file_size(theirs_file, error) == static_cast<std::uintmax_t>(size);
    std::filesystem::remove(theirs_file, error);
    return took > 0 && whole ? took : -1;
  };
  long long rise = -1;
  auto our_round = [&]() -> double {
    // Read before the sampler starts, so its thread counts towards the growth. By the first save
    // the service has already served curl twice, in the warm-up and in round 0, and what that took
    // is part of this value.
    const long long before = resident_bytes();
    PeakSampler sampler;
    const auto start = Clock::now();
    const Status saved = commands::download_to_file(*version, ours_file);
    const double took = seconds_since(start);
    const long long peak = sampler.finish();
    // Only the first save sets the rise, as later ones start with memory the process may have kept
    // and would show less growth. The maximum keeps it from going below zero, which would read as
    // not yet measured.
    if (rise < 0) rise = std::max(0LL, peak - before);
    std::error_code error;
    const bool whole = std::filesystem::file_size(ours_file, error) == static_cast<std::uintmax_t>(size);
    std::filesystem::remove(ours_file, error);
    if (!saved) std::fprintf(stderr, "the save failed: %s\n", saved.error().message.c_str());
    return saved && whole ? took : -1;
  };

  (void)curl_round();  // brings the service's copy into the page cache for both sides
  const int rounds = options.quick ? 1 : 5;
  std::vector<double> ratios, ours_took, theirs_took;
  for (int round = 0; round < rounds; ++round) {
    double theirs = 0, ours = 0;
    for (int turn = 0; turn < 2; ++turn) {
      // Even rounds start with curl and odd ones with our save. In round 1, turn 0 compares true
      // with false, so ours runs first.
      if ((turn == 0) == (round % 2 == 0)) theirs = curl_round();
      else ours = our_round();
    }
    if (theirs <= 0 || ours <= 0) {
      std::fprintf(stderr, theirs <= 0 ? "curl could not download the version\n" : "our save failed\n");
      return 2;
    }
    // Their time over ours, so above 1 means our save is faster: 2.0 s against 1.6 s gives 1.25.
    ratios.push_back(theirs / ours);
    ours_took.push_back(ours);
    theirs_took.push_back(theirs);
  }
  sync::clear_session();

  // An index rather than a value, so both speeds in the note come from the same pair as the ratio.
  const std::size_t middle = bench::median_index(ratios);
  char note[300];
  std::snprintf(note, sizeof note,
                "peak resident size minus before, first save, the service in-process included; speed %.0f MiB/s "
                "against curl's %.0f MiB/s into a file (%.2f of curl's, the middle of %d pairs)",
                static_cast<double>(mib) / ours_took[middle], static_cast<double>(mib) / theirs_took[middle],
                ratios[middle], rounds);
  constexpr double kMemoryGoalMib = 16;
  const double rise_mib = static_cast<double>(rise) / (1 << 20);
  // The ratio is the rise over the goal, so the limit of 1.0 stands for 16 MiB: a rise of 12 MiB
  // gives 0.75, one of 20 MiB gives 1.25.
  const bool met = bench::report({.name = "memory while saving a " + std::to_string(mib) + " MiB version",
                                  .unit = "MiB",
                                  .baseline = kMemoryGoalMib,
                                  .ours = rise_mib,
                                  .ratio = rise_mib / kMemoryGoalMib,
                                  .goal = bench::Goal::AtMost,
                                  .limit = 1.0,
                                  .note = note},
                                 options);
  return bench::exit_status(met, options);
}

}  // namespace

int main(int argc, char** argv) { return vt::bench::run_in_scratch_folder(argc, argv, "vt-bench-save-version", run); }
