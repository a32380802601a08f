// Reading a large cloud-only file in the sync folder (1 GiB; 16 MiB in a quick run): the read
// waits while the engine's fetch downloads the file from the development service into its
// placeholder, against the lower of the two limits such a download has on this machine, taken
// in the same run (goal: at least 80 % of it):
//  - the network side: the same address downloaded over the loopback, read in 512 KiB pieces
//    and thrown away;
//  - the disk side: the service's stored copy of the file copied into a new file, in pieces of
//    the same size.
// The service's copy is in the page cache for every side, and the side that goes first moves
// on by one each round. The file's placeholder comes from a real poll of the change feed, so
// the fetch runs with what the listing gave it. The note splits our fetch's time between
// receiving, copying, waiting and the layer's writes, with plain writes of the same pieces
// beside them.
//
// Then a slow link: a 4 MiB file (64 KiB in a quick run) read under a download limit of 8 KiB/s,
// where the layer gives a fetch up after a minute without data: the file must open, and take
// at most a quarter longer than the limit's own pace.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <curl/curl.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdio>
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

constexpr std::size_t kCeilingPiece = 512 << 10;

// The network side's limit: the address downloaded over the loopback in 512 KiB pieces that go
// nowhere. The seconds it took (negative on failure), and the last byte it read.
struct Downloaded {
  double seconds = -1;
  std::int64_t size = 0;
  char last_byte = 0;
};

std::size_t discard_piece(char* data, std::size_t one, std::size_t count, void* user) {
  auto* got = static_cast<Downloaded*>(user);
  const std::size_t n = one * count;
  if (n > 0) got->last_byte = data[n - 1];
  got->size += static_cast<std::int64_t>(n);
  return n;
}

Downloaded discarded_download(const std::string& url, const std::string& key) {
  Downloaded got;
  CURL* curl = ::curl_easy_init();
  if (!curl) return got;
  const std::string header = "X-API-Key: " + key;
  curl_slist* headers = ::curl_slist_append(nullptr, header.c_str());
  ::curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
  ::curl_easy_setopt(curl, CURLOPT_HTTPHEADER, headers);
  ::curl_easy_setopt(curl, CURLOPT_FAILONERROR, 1L);
  ::curl_easy_setopt(curl, CURLOPT_BUFFERSIZE, static_cast<long>(kCeilingPiece));
  ::curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, discard_piece);
  ::curl_easy_setopt(curl, CURLOPT_WRITEDATA, &got);
  const auto start = Clock::now();
  const CURLcode code = ::curl_easy_perform(curl);
  const double took = seconds_since(start);
  ::curl_slist_free_all(headers);
  ::curl_easy_cleanup(curl);
  if (code == CURLE_OK) got.seconds = took;
  return got;
}

// The disk side's limit: the service's stored copy written into a new file in 512 KiB pieces,
// read and write as a program copying it would; the new file goes again. The seconds it took,
// or a negative value.
double stored_copy(bench::SyncFixture& fixture, const std::string& digest, const std::filesystem::path& file,
                   std::int64_t size) {
  auto from = fixture.service().content().open_blob(digest);
  if (!from) return -1;
  const int to = ::open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (to < 0) return -1;
  std::vector<char> piece(kCeilingPiece);
  std::int64_t copied = 0;
  const auto start = Clock::now();
  for (;;) {
    const ssize_t n = ::read(from->get(), piece.data(), piece.size());
    if (n <= 0) break;
    if (::write(to, piece.data(), static_cast<std::size_t>(n)) != n) break;
    copied += n;
  }
  const double took = seconds_since(start);
  ::close(to);
  std::error_code error;
  std::filesystem::remove(file, error);
  return copied == size ? took : -1;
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
  auto stored = fixture.put_large_file("large.bin", size);
  if (!stored) {
    std::fprintf(stderr, "the service did not take the file: %s\n", stored.error().message.c_str());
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

  // A first download, not timed, brings the service's copy into the page cache for every side,
  // and gives the file's last byte.
  const Downloaded first = discarded_download(*url, fixture.key());
  if (first.seconds < 0 || first.size != size) {
    std::fprintf(stderr, "the file could not be downloaded\n");
    return 2;
  }
  const char last_byte = first.last_byte;
  const auto copy_file = work / "copy.bin";

  // Each round times the three sides, the first of them moving on by one each round, and gives
  // the ratio of the slower limit's time to ours: the figure is the middle one, so a
  // neighbour's burst of work moves one round rather than one side. Right before each side the
  // same bytes are written plainly into a scratch file that goes again: each side then fills
  // pages the system has just given back, as a virtual machine charges much more for pages it
  // has not touched lately, and that would be whichever side came first rather than either
  // side's own cost.
  enum Side { kNetwork, kDisk, kOurs };
  const int rounds = options.quick ? 3 : 7;
  std::vector<double> network_took, disk_took, ours_took, ratios, plain_took;
  std::vector<sync::FetchTimings> splits;
  for (int round = 0; round < rounds; ++round) {
    std::array<double, 3> took{};
    for (int turn = 0; turn < 3; ++turn) {
      (void)plain_write(work / "plain.bin", size);
      switch (static_cast<Side>((round + turn) % 3)) {
        case kNetwork: {
          const Downloaded got = discarded_download(*url, fixture.key());
          took[kNetwork] = got.size == size ? got.seconds : -1;
          break;
        }
        case kDisk:
          took[kDisk] = stored_copy(fixture, stored->digest, copy_file, size);
          break;
        case kOurs:
          took[kOurs] = timed_hydration(fixture, placeholder, size, last_byte);
          splits.push_back(sync::last_fetch_timings());
          break;
      }
    }
    // Into the pages the last side has just given back, as each side had them.
    const double plain = plain_write(work / "plain.bin", size);
    if (took[kNetwork] <= 0 || took[kDisk] <= 0 || took[kOurs] <= 0) {
      std::fprintf(stderr, took[kNetwork] <= 0 ? "the loopback download failed\n"
                           : took[kDisk] <= 0  ? "the stored copy could not be copied\n"
                                               : "our fetch failed\n");
      return 2;
    }
    network_took.push_back(took[kNetwork]);
    disk_took.push_back(took[kDisk]);
    ours_took.push_back(took[kOurs]);
    ratios.push_back(std::max(took[kNetwork], took[kDisk]) / took[kOurs]);
    plain_took.push_back(plain);
  }

  const std::size_t middle = bench::median_index(ratios);
  const double m = static_cast<double>(mib);
  const double ceiling = std::max(network_took[middle], disk_took[middle]);
  char note[900];
  std::string pairs;
  for (double ratio : ratios) pairs += (pairs.empty() ? "" : " ") + std::to_string(ratio).substr(0, 4);
  std::snprintf(note, sizeof note,
                "baseline: the lower of the loopback download read in 512 KiB pieces and thrown away (%.0f MiB/s) and a "
                "copy of the service's stored file into a new file (%.0f MiB/s), in the middle round of %d (%s); %s",
                m / network_took[middle], m / disk_took[middle], rounds, pairs.c_str(),
                split_text(splits[middle], plain_took[middle]).c_str());
  bool met = bench::report({.name = "hydration of a " + std::to_string(mib) + " MiB cloud-only file",
                            .unit = "MiB/s",
                            .baseline = m / ceiling,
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

int main(int argc, char** argv) { return vt::bench::run_in_scratch_folder(argc, argv, "vt-bench-hydration", run); }
