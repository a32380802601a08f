// A large upload through the engine's own path (a 500 MiB file, so a resumable session in parts,
// unthrottled) against the curl program sending the same file to the same development service
// in one request; and how far the client's resident size rose above where it stood while the
// session upload ran (the upload should hold one 8 MiB buffer and one part copy). A quick run
// sends 24 MiB.
//
// The service runs in this process, so its side of the upload counts in the resident size too;
// the note of the memory figure says how much of the rise the service's own receiving can be.
#include <curl/curl.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "bench/bench_report.h"
#include "desktop/service/api_client.h"
#include "desktop/service/host_routing.h"
#include "desktop/upload/resumable.h"
#include "devservice/service.h"

namespace {

using namespace vt;
using Clock = std::chrono::steady_clock;
using bench::seconds_since;

// The resident size now, in bytes (from /proc/self/statm: the second field, in pages).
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
  long long finish() {
    stop_ = true;
    thread_.join();
    return peak_;
  }

 private:
  std::atomic<bool> stop_{false};
  std::atomic<long long> peak_{0};
  std::thread thread_;
};

bool write_file(const std::filesystem::path& path, std::uint64_t size) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  std::vector<char> chunk(1 << 20);
  std::uint32_t state = 7;
  for (std::uint64_t written = 0; written < size && out; written += chunk.size()) {
    for (auto& byte : chunk) {
      state = state * 1'103'515'245u + 12'345u;
      byte = static_cast<char>(state >> 24);
    }
    out.write(chunk.data(), static_cast<std::streamsize>(std::min<std::uint64_t>(chunk.size(), size - written)));
  }
  return static_cast<bool>(out);
}

const char* outcome_text(const upload::UploadOutcome& outcome) {
  if (std::holds_alternative<upload::Uploaded>(outcome)) return "stored";
  if (const auto* failed = std::get_if<upload::Failed>(&outcome)) return failed->message.c_str();
  return "conflict";
}

// The curl program sending the file in one multipart request; the seconds it took, or a
// negative value when it failed. The key goes in a header file of the scratch folder, not on
// the command line where any process could read it.
double curl_upload(const std::string& upload_base, const std::filesystem::path& header_file,
                   const std::filesystem::path& file) {
  return bench::timed_program({"curl", "-sS", "-f", "-o", "/dev/null", "-H", "@" + header_file.string(), "-F",
                               "domain=demo-site", "-F", "folder=video", "-F", "name_mode=original", "-F",
                               "file=@" + file.string() + ";filename=bench-curl.bin", upload_base + "/upload"});
}

int run(const bench::Options& options, const std::filesystem::path& folder) {
  const std::uint64_t mib = options.quick ? 24 : 500;
  const std::uint64_t size = mib << 20;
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
  const auto header_file = folder / "headers";
  if (!key || !write_file(path, size)) {
    std::fprintf(stderr, "no key or no file to send\n");
    return 2;
  }
  {
    std::ofstream headers(header_file, std::ios::trunc);
    headers << "X-API-Key: " << *key << "\n";
  }
  ::chmod(header_file.c_str(), 0600);
  auto client = service::api_client();

  const long long rss_before = resident_bytes();
  sync::ResumableUpload session;
  session.path = path;
  session.domain = "demo-site";
  session.folder = "video";
  session.file_name = "bench-session.bin";
  PeakSampler sampler;
  const auto t0 = Clock::now();
  auto by_session = upload::upload_resumable(*client, service.api_base(), *key, session,
                                             upload::ResumableContext{&routing, nullptr, nullptr});
  const double session_seconds = seconds_since(t0);
  const long long rss_rise = std::max(0LL, sampler.finish() - rss_before);
  if (!std::holds_alternative<upload::Uploaded>(by_session)) {
    std::fprintf(stderr, "the engine's upload failed: %s\n", outcome_text(by_session));
    return 2;
  }

  const double curl_seconds = curl_upload(upload_base, header_file, path);
  if (curl_seconds <= 0) {
    std::fprintf(stderr, "curl could not upload the file\n");
    return 2;
  }

  const double mb = static_cast<double>(size) / (1 << 20);
  bool all_met = bench::report({.name = "upload of " + std::to_string(mib) + " MiB, share of curl's rate",
                                .unit = "MiB/s",
                                .baseline = mb / curl_seconds,
                                .ours = mb / session_seconds,
                                .ratio = curl_seconds / session_seconds,
                                .goal = bench::Goal::AtLeast,
                                .limit = 0.80,
                                .note = "ours: resumable session in 8 MiB parts; curl: one request"},
                               options);
  constexpr double kMemoryGoalMib = 24;
  const double rise_mib = static_cast<double>(rss_rise) / (1 << 20);
  all_met &= bench::report({.name = "upload memory during " + std::to_string(mib) + " MiB resumable",
                            .unit = "MiB",
                            .baseline = kMemoryGoalMib,
                            .ours = rise_mib,
                            .ratio = rise_mib / kMemoryGoalMib,
                            .goal = bench::Goal::AtMost,
                            .limit = 1.0,
                            .note = "peak resident size minus before, service in-process included"},
                           options);
  return bench::exit_status(all_met, options);
}

}  // namespace

int main(int argc, char** argv) {
  const auto parsed = bench::parse_options(argc, argv);
  if (!parsed.ok) return 2;
  bench::ScratchFolder folder("vt-bench-upload");
  if (folder.path().empty()) {
    std::fprintf(stderr, "no temporary folder\n");
    return 2;
  }
  curl_global_init(CURL_GLOBAL_DEFAULT);
  const int status = run(parsed.options, folder.path());
  curl_global_cleanup();
  return status;
}
