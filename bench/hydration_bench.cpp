// Reading a large cloud-only file in the sync folder (1 GiB; 16 MiB in a quick run): the read
// waits while the engine's fetch downloads the file from the development service into its
// placeholder, against the curl program downloading the same file from the same address into a
// file beside it (goal: at least 80 % of curl's rate). The file's placeholder comes from a real
// poll of the change feed, so the fetch runs with what the listing gave it.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

#include "bench/bench_report.h"
#include "bench/sync_bench_fixture.h"
#include "desktop/sync/hydrate.h"
#include "desktop/sync/identity.h"

namespace {

using namespace vt;
using Clock = std::chrono::steady_clock;
using bench::seconds_since;

// curl downloading the address into `file`; the seconds it took, or a negative value when it
// failed. The key goes in a header file, never on a command line that every process can read.
double curl_download(const std::string& url, const std::filesystem::path& header_file, const std::filesystem::path& file) {
  return vt::bench::timed_program({"curl", "-sS", "-f", "-H", "@" + header_file.string(), "-o", file.string(), url});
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
  const double curl_seconds = curl_download(*url, header_file, curl_file);
  std::error_code error;
  const auto curl_size = std::filesystem::file_size(curl_file, error);
  std::filesystem::remove(curl_file, error);  // two copies of a large file need not share the disk
  if (curl_seconds <= 0 || curl_size != static_cast<std::uintmax_t>(size)) {
    std::fprintf(stderr, "curl could not download the file\n");
    return 2;
  }

  // The last byte: the read returns once the whole file is on the disk (the folder hydrates
  // whole files), and it must be the service's byte.
  const auto start = Clock::now();
  auto last = fixture.layer().read_file(placeholder, size - 1, 1);
  const double ours = seconds_since(start);
  auto disk = fixture.layer().storage_path(placeholder);
  struct stat st {};
  const bool whole = disk && ::stat(disk->c_str(), &st) == 0 && st.st_blocks * 512 >= size;
  if (!last || last->size() != 1 || !whole) {
    std::fprintf(stderr, "the read through the sync folder failed: %s\n",
                 last ? "the file is not whole on the disk" : last.error().message.c_str());
    return 2;
  }

  const double m = static_cast<double>(mib);
  const bool met = bench::report({.name = "hydration of a " + std::to_string(mib) + " MiB cloud-only file",
                                  .unit = "MiB/s",
                                  .baseline = m / curl_seconds,
                                  .ours = m / ours,
                                  .ratio = curl_seconds / ours,
                                  .goal = bench::Goal::AtLeast,
                                  .limit = 0.80,
                                  .note = "ours: a read through the layer, answered by the engine's fetch"},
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
