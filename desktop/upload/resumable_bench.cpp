// Measures a large upload through resumable sessions against the same file in one request, on
// the development service in-process: the rate of each, and how much the process's peak memory
// grew while the session upload ran (the upload should hold one 8 MiB buffer and one part).
//
//   vt_resumable_bench [MiB]      (500 by default; exit status 1 when a target is missed)
//
// Build with the release preset for meaningful figures: the sanitizers of the dev preset slow
// every byte down and keep freed memory in quarantine.
#include <sys/resource.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "desktop/service/api_client.h"
#include "desktop/service/host_routing.h"
#include "desktop/upload/resumable.h"
#include "desktop/upload/upload_single.h"
#include "devservice/service.h"

namespace {

using namespace vt;

// The value is a high-water mark, in KiB on Linux, and never falls when memory is freed. Only the
// difference between two readings says anything about the work done between them.
long peak_rss_kib() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return usage.ru_maxrss;
}

// Fills the file with the same pseudo-random bytes on every run, 1 MiB at a time, so the file is
// never held in memory whole. A failed write ends the loop and gives false.
bool write_file(const std::filesystem::path& path, std::uint64_t size) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  std::vector<char> chunk(1 << 20);
  std::uint32_t state = 7;
  for (std::uint64_t written = 0; written < size && out; written += chunk.size()) {
    for (auto& byte : chunk) {
      // The state carries over from chunk to chunk, so the chunks differ; unsigned arithmetic
      // wraps at 32 bits by definition. The top byte is taken because the low bits of such a
      // generator repeat after short periods.
      state = state * 1'103'515'245u + 12'345u;
      byte = static_cast<char>(state >> 24);
    }
    out.write(chunk.data(), static_cast<std::streamsize>(std::min<std::uint64_t>(chunk.size(), size - written)));
  }
  return static_cast<bool>(out);
}

// For a failure the pointer leads into the outcome's own message, so the outcome must outlive its
// use.
const char* outcome_text(const upload::UploadOutcome& outcome) {
  if (std::holds_alternative<upload::Uploaded>(outcome)) return "stored";
  if (const auto* failed = std::get_if<upload::Failed>(&outcome)) return failed->message.c_str();
  return "conflict";
}

}  // namespace

int main(int argc, char** argv) {
  const std::uint64_t mib = argc > 1 ? std::strtoull(argv[1], nullptr, 10) : 500;
  const std::uint64_t size = mib * 1024 * 1024;
  // A writable array, because mkdtemp puts the chosen name over the X's in place.
  char pattern[] = "/tmp/vt-resumable-bench-XXXXXX";
  if (!mkdtemp(pattern)) return 2;
  const std::filesystem::path folder = pattern;

  // Declared outside the block so that it survives the service. 1 means a missed target, while 2
  // is returned when the setup fails.
  int status = 0;
  {
    auto started = devservice::DevService::start(devservice::Options{folder / "state"});
    if (!started) {
      std::fprintf(stderr, "the development service did not start: %s\n", started.error().message.c_str());
      return 2;
    }
    auto& service = **started;
    auto key = service.state().issue_key("demo", "bench", devservice::KeyKind::Plain);
    const std::string upload_base = service.upload_base();
    service::UploadRouting routing(
        service::RoutingSetup{service.api_base(), "http", upload_base.substr(upload_base.find("://") + 3), nullptr});
    const auto path = folder / "bench.bin";
    if (!key || !write_file(path, size)) return 2;
    auto client = service::api_client();
    using Clock = std::chrono::steady_clock;

    // Read after the file is written and the client exists, so their memory is not counted as
    // growth. The session upload has to run first: a higher peak left by the single request would
    // hide its own.
    const long rss_before = peak_rss_kib();
    sync::ResumableUpload session;
    session.path = path;
    session.domain = "demo-site";
    session.folder = "video";
    session.file_name = "bench-session.bin";
    auto t0 = Clock::now();
    auto by_session = upload::upload_resumable(*client, service.api_base(), *key, session,
                                               upload::ResumableContext{&routing, nullptr, nullptr});
    const double session_seconds = std::chrono::duration<double>(Clock::now() - t0).count();
    const long rss_growth = peak_rss_kib() - rss_before;

    // Another file name in the same folder, so this upload does not meet the file the session
    // upload has just stored.
    upload::SingleUpload single{path, "demo-site", "video", "bench-single.bin", {}, {}, {}, {}};
    t0 = Clock::now();
    auto in_one = upload::upload_single(*client, service.api_base(), *key, single, routing);
    const double single_seconds = std::chrono::duration<double>(Clock::now() - t0).count();

    const double mb = static_cast<double>(size) / 1e6;
    // The size cancels out: 2.5 s by session against 2 s in one request gives 0.8, just on target.
    const double ratio = single_seconds > 0 ? (mb / session_seconds) / (mb / single_seconds) : 0;
    std::printf("file            %llu MiB\n", static_cast<unsigned long long>(mib));
    std::printf("sessions        %.2f s, %.1f MB/s (%s)\n", session_seconds, mb / session_seconds,
                outcome_text(by_session));
    std::printf("one request     %.2f s, %.1f MB/s (%s)\n", single_seconds, mb / single_seconds, outcome_text(in_one));
    std::printf("rate ratio      %.0f %% (target at least 80 %%)\n", ratio * 100);
    std::printf("peak growth     %ld KiB during the session upload (target: one buffer and one part, 16 MiB)\n",
                rss_growth);
    // The limit of 24 MiB leaves 8 MiB of slack above the printed target.
    if (!std::holds_alternative<upload::Uploaded>(by_session) || ratio < 0.8 || rss_growth > 24 * 1024) status = 1;
  }
  // Runs after the block has destroyed the service, whose state folder lies inside this one.
  std::filesystem::remove_all(folder);
  return status;
}
