// Reading a large cloud-only file in the sync folder (1 GiB; 16 MiB in a quick run): the read
// waits while the engine's fetch downloads the file from the development service into its
// placeholder, against the curl program downloading the same file from the same address into a
// file beside it (goal: at least 80 % of curl's rate), in pairs with the service's copy in the
// page cache for both. The file's placeholder comes from a real poll of the change feed, so the
// fetch runs with what the listing gave it. The note splits our fetch's time between receiving,
// copying, waiting and the layer's writes, with plain writes of the same pieces beside them.
//
// Then a slow link: a 4 MiB file (64 KiB in a quick run) read under a download limit of 8 KiB/s,
// where the layer gives a fetch up after a minute without data: the file must open, and take
// at most a quarter longer than the limit's own pace.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

#include "bench/bench_report.h"
#include "bench/sync_bench_fixture.h"
#include "desktop/sync/server_to_folder/hydrate.h"
#include "desktop/sync/tables/engine_flags.h"
#include "desktop/sync/tables/identity.h"

namespace {

using namespace vt;
using Clock = std::chrono::steady_clock;
using bench::seconds_since;

// curl downloading the address into `file`; the seconds it took, or a negative value when it
// failed. The key goes in a header file, never on a command line that every process can read.
double curl_download(const std::string& url, const std::filesystem::path& header_file, const std::filesystem::path& file) {
  return vt::bench::timed_program({"curl", "-sS", "-f", "-H", "@" + header_file.string(), "-o", file.string(), url});
}

// Writing `size` bytes into a fresh sparse file in transfer-sized pieces, as the layer's writes
// alone would: the share of the layer's time that is the disk's, not its bookkeeping.
double plain_write(const std::filesystem::path& file, std::int64_t size) {
  const int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (fd < 0) return -1;
  if (::ftruncate(fd, size) != 0) {
    ::close(fd);
    return -1;
  }
  std::string piece(sync::kTransferBytes, 'x');
  const auto start = Clock::now();
  bool wrote = true;
  for (std::int64_t at = 0; at < size && wrote; at += static_cast<std::int64_t>(piece.size()))
    wrote = ::pwrite(fd, piece.data(), std::min<std::int64_t>(static_cast<std::int64_t>(piece.size()), size - at), at) > 0;
  const double took = seconds_since(start);
  ::close(fd);
  std::error_code error;
  std::filesystem::remove(file, error);
  return wrote ? took : -1;
}

// Our side of a round: the last byte read through the layer, which returns once the whole file
// is on the disk (the folder hydrates whole files) and must be the service's byte; the seconds
// it took, or a negative value. The file is made cloud-only again afterwards.
double timed_hydration(bench::SyncFixture& fixture, const std::filesystem::path& placeholder, std::int64_t size,
                       char last_byte) {
  const auto start = Clock::now();
  auto last = fixture.layer().read_file(placeholder, size - 1, 1);
  const double took = seconds_since(start);
  auto disk = fixture.layer().storage_path(placeholder);
  struct stat st {};
  const bool whole = disk && ::stat(disk->c_str(), &st) == 0 && st.st_blocks * 512 >= size;
  if (!last || last->size() != 1 || (*last)[0] != last_byte || !whole) {
    std::fprintf(stderr, "the read through the sync folder failed: %s\n",
                 !last ? last.error().message.c_str() : !whole ? "the file is not whole on the disk" : "a wrong byte");
    return -1;
  }
  // Freeing the file drops its pages, as removing curl's file drops curl's: each side starts
  // from the same page cache.
  if (auto freed = fixture.layer().update_placeholder(placeholder, std::nullopt, std::nullopt,
                                                      platform::CF_UPDATE_FLAG_DEHYDRATE);
      !freed) {
    std::fprintf(stderr, "the file could not be made cloud-only again: %s\n", freed.error().message.c_str());
    return -1;
  }
  return took;
}

std::string split_text(const sync::FetchTimings& t, double plain) {
  char text[400];
  std::snprintf(text, sizeof text,
                "our middle pair's fetch %.2f s: receiver in HTTP %.2f, copying %.2f, pacing %.2f, waiting for a free "
                "buffer %.2f; writer in the layer %.2f (the same pieces written plainly after the pair: %.2f), waiting for "
                "data %.2f; %llu transfers",
                t.total, t.receiving, t.copying, t.pacing, t.receiver_waiting, t.layer, plain, t.writer_waiting,
                static_cast<unsigned long long>(t.transfers));
  return text;
}

int run(const bench::Options& options, const std::filesystem::path& work) {
  const std::int64_t mib = options.quick ? 16 : 1024;
  const std::int64_t size = mib << 20;
  auto started = bench::SyncFixture::start(work);
  if (!started) {
    std::fprintf(stderr, "the set-up failed: %s\n", started.error().message.c_str());
    return 2;
  }
  bench::SyncFixture& fixture = **started;
  if (auto put = fixture.put_large_file("large.bin", size); !put) {
    std::fprintf(stderr, "the service did not take the file: %s\n", put.error().message.c_str());
    return 2;
  }
  const std::int64_t slow_size = options.quick ? 64 << 10 : 4 << 20;
  if (auto put = fixture.put_large_file("slow.bin", slow_size); !put) {
    std::fprintf(stderr, "the service did not take the file: %s\n", put.error().message.c_str());
    return 2;
  }
  if (auto pulled = fixture.pull(); !pulled) {
    std::fprintf(stderr, "the listing failed: %s\n", pulled.error().message.c_str());
    return 2;
  }
  const auto placeholder = fixture.local_path("large.bin");
  auto info = fixture.layer().get_placeholder_info(placeholder);
  auto identity = info ? sync::parse_identity(info->file_identity) : Result<sync::Identity>(fail("no placeholder"));
  auto url = identity ? sync::download_url(fixture.service().api_base(), *identity) : Result<std::string>(identity.error());
  if (!url) {
    std::fprintf(stderr, "no download address for the placeholder: %s\n", url.error().message.c_str());
    return 2;
  }

  const auto header_file = work / "headers";
  {
    std::ofstream headers(header_file, std::ios::trunc);
    headers << "X-API-Key: " << fixture.key() << "\n";
  }
  ::chmod(header_file.c_str(), 0600);
  const auto curl_file = work / "curl.bin";
  // curl's seconds, or a negative value; its file goes at once, as two copies of a large file
  // need not share the disk.
  auto curl_round = [&]() -> double {
    const double took = curl_download(*url, header_file, curl_file);
    std::error_code error;
    const auto got = std::filesystem::file_size(curl_file, error);
    std::filesystem::remove(curl_file, error);
    return took > 0 && got == static_cast<std::uintmax_t>(size) ? took : -1;
  };
  char last_byte = 0;
  // A first download, not timed, brings the service's copy into the page cache for both sides,
  // and gives the file's last byte.
  {
    const double took = curl_download(*url, header_file, curl_file);
    std::ifstream in(curl_file, std::ios::binary);
    in.seekg(size - 1);
    in.get(last_byte);
    const bool read = took > 0 && in.good();
    in.close();
    std::error_code error;
    std::filesystem::remove(curl_file, error);
    if (!read) {
      std::fprintf(stderr, "curl could not download the file\n");
      return 2;
    }
  }

  // Pairs of downloads; the side that goes first takes turns, and each pair gives a ratio: the
  // figure is the middle one, so a neighbour's burst of work moves one pair rather than one side.
  // Right before each side the same bytes are written plainly into a scratch file that goes
  // again: each side then fills pages the system has just given back, as a virtual machine
  // charges much more for pages it has not touched lately, and that would be whichever side
  // came first rather than either side's own cost.
  const int rounds = options.quick ? 3 : 7;
  std::vector<double> curl_took, ours_took, ratios, plain_took;
  std::vector<sync::FetchTimings> splits;
  for (int round = 0; round < rounds; ++round) {
    double theirs = 0, ours = 0, plain = 0;
    for (int turn = 0; turn < 2; ++turn) {
      (void)plain_write(work / "plain.bin", size);
      if ((turn == 0) == (round % 2 == 0)) {
        theirs = curl_round();
      } else {
        ours = timed_hydration(fixture, placeholder, size, last_byte);
        splits.push_back(sync::last_fetch_timings());
      }
    }
    // Into the pages the second side has just given back, as each side had them.
    plain = plain_write(work / "plain.bin", size);
    if (theirs <= 0 || ours <= 0) {
      std::fprintf(stderr, theirs <= 0 ? "curl could not download the file\n" : "our fetch failed\n");
      return 2;
    }
    curl_took.push_back(theirs);
    ours_took.push_back(ours);
    ratios.push_back(theirs / ours);
    plain_took.push_back(plain);
  }

  const std::size_t middle = bench::median_index(ratios);
  const double m = static_cast<double>(mib);
  char note[700];
  std::string pairs;
  for (double ratio : ratios) pairs += (pairs.empty() ? "" : " ") + std::to_string(ratio).substr(0, 4);
  std::snprintf(note, sizeof note, "the middle of %d pairs (%s); %s", rounds, pairs.c_str(),
                split_text(splits[middle], plain_took[middle]).c_str());
  bool met = bench::report({.name = "hydration of a " + std::to_string(mib) + " MiB cloud-only file",
                            .unit = "MiB/s",
                            .baseline = m / curl_took[middle],
                            .ours = m / ours_took[middle],
                            .ratio = ratios[middle],
                            .goal = bench::Goal::AtLeast,
                            .limit = 0.80,
                            .note = note},
                           options);

  constexpr std::uint64_t kSlowLimit = 8 * 1024;
  sync::DOWNLOAD_LIMIT.store(kSlowLimit);
  const auto slow_start = Clock::now();
  auto slow = fixture.layer().read_file(fixture.local_path("slow.bin"), slow_size - 1, 1);
  const double slow_took = seconds_since(slow_start);
  sync::DOWNLOAD_LIMIT.store(0);
  const double paced = static_cast<double>(slow_size) / static_cast<double>(kSlowLimit);
  met &= bench::report({.name = "a " + std::to_string(slow_size >> 10) + " KiB file opened at 8 KiB/s",
                        .unit = "s",
                        .baseline = paced,
                        .ours = slow_took,
                        .ratio = slow && slow->size() == 1 ? slow_took / paced : 1e9,
                        .goal = bench::Goal::AtMost,
                        .limit = 1.25,
                        .note = slow && slow->size() == 1
                                    ? "baseline: the file's size over the limit"
                                    : "the file did not open: " + (slow ? std::string("a short read") : slow.error().message)},
                       options);
  return bench::exit_status(met, options);
}

}  // namespace

int main(int argc, char** argv) {
  const auto parsed = bench::parse_options(argc, argv);
  if (!parsed.ok) return 2;
  int status = 2;
  {
    bench::ScratchFolder work("vt-bench-hydration");
    if (work.path().empty()) {
      std::fprintf(stderr, "no temporary folder\n");
      return 2;
    }
    status = run(parsed.options, work.path());
  }
  return status;
}
