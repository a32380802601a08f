// A large upload through the engine's own path (a 500 MiB file, so a resumable session in parts,
// unthrottled) against the curl program sending the same file to the same development service
// in one request, the service's single upload (what the sessions must not cost much more than);
// and, like for like, against curl driving the same session routes part by part, which leaves
// the client's own share of the time. Each is run three times in turns; the figures are the
// medians, the notes give the spread. Then how far the client's resident size rose above where
// it stood while the first session upload ran (the upload should hold two 8 MiB part buffers:
// the part being sent and the next being read). A quick run sends 24 MiB.
//
// The service runs in this process, so its side of the upload counts in the resident size too;
// the note of the memory figure says how much of the rise the service's own receiving can be.
#include <curl/curl.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <string>
#include <thread>
#include <vector>

#include "bench/bench_report.h"
#include "desktop/service/api/api_client.h"
#include "desktop/service/host/host_routing.h"
#include "desktop/upload/resumable/resumable.h"
#include "desktop/upload/resumable/resumable_requests.h"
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

// The file cut into 8 MiB part files beside it (curl sends a form part from a whole file).
std::vector<std::filesystem::path> split_into_parts(const std::filesystem::path& file, std::uint64_t size) {
  std::vector<std::filesystem::path> parts;
  std::ifstream in(file, std::ios::binary);
  std::vector<char> buffer(upload::kSessionPartBytes);
  for (std::uint64_t offset = 0; offset < size && in; offset += buffer.size()) {
    const auto n = static_cast<std::streamsize>(std::min<std::uint64_t>(buffer.size(), size - offset));
    in.read(buffer.data(), n);
    parts.push_back(file.parent_path() / ("part-" + std::to_string(parts.size() + 1)));
    std::ofstream(parts.back(), std::ios::binary | std::ios::trunc).write(buffer.data(), n);
  }
  return parts;
}

// curl driving the session routes as the engine does: start, every part in order over one
// connection (one program, its transfers joined with --next), completion.
double curl_session_upload(const std::string& upload_base, const std::filesystem::path& header_file,
                           const std::vector<std::filesystem::path>& parts, const std::filesystem::path& scratch) {
  const auto t0 = Clock::now();
  const auto start_reply = scratch / "start-reply.json";
  if (bench::timed_program({"curl", "-sS", "-f", "-o", start_reply.string(), "-H", "@" + header_file.string(), "-H",
                            "Content-Type: application/json", "-d",
                            R"({"domain":"demo-site","folder":"video","filename":"bench-curl-parts.bin"})",
                            upload_base + "/upload/session/start"}) < 0)
    return -1;
  std::ifstream reply(start_reply);
  const auto started = nlohmann::json::parse(reply, nullptr, /*allow_exceptions=*/false);
  if (!started.is_object() || !started.contains("upload_id") || !started["upload_id"].is_string()) return -1;
  const std::string session = upload_base + "/upload/session/" + started["upload_id"].get<std::string>();
  std::vector<std::string> argv{"curl"};
  for (std::size_t i = 0; i < parts.size(); ++i) {
    const std::string n = std::to_string(i + 1);
    if (i > 0) argv.push_back("--next");
    for (std::string arg : {"-sS", "-f", "-o", "/dev/null", "-X", "PUT"}) argv.push_back(arg);
    argv.insert(argv.end(), {"-H", "@" + header_file.string(), "-F", "file=@" + parts[i].string() + ";filename=part_" + n,
                             session + "/part/" + n});
  }
  if (bench::timed_program(argv) < 0) return -1;
  // An empty body with its length: a POST without one leaves the service waiting for a body.
  if (bench::timed_program({"curl", "-sS", "-f", "-o", "/dev/null", "-d", "", "-H", "@" + header_file.string(),
                            session + "/complete"}) < 0)
    return -1;
  return seconds_since(t0);
}

std::string spread_text(const std::vector<double>& seconds, double mb) {
  auto [fastest, slowest] = std::minmax_element(seconds.begin(), seconds.end());
  char text[64];
  std::snprintf(text, sizeof text, "%.0f-%.0f MiB/s", mb / *slowest, mb / *fastest);
  return text;
}

int run(const bench::Options& options, const std::filesystem::path& folder) {
  const std::uint64_t mib = options.quick ? 24 : 500;
  const std::uint64_t size = mib << 20;
  constexpr int kRounds = 3;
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
  const auto part_files = split_into_parts(path, size);
  {
    std::ofstream headers(header_file, std::ios::trunc);
    headers << "X-API-Key: " << *key << "\n";
  }
  ::chmod(header_file.c_str(), 0600);
  auto client = service::api_client();

  std::vector<double> ours, by_curl, by_curl_sessions;
  long long rss_rise = 0;
  for (int round = 0; round < kRounds; ++round) {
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
    ours.push_back(seconds_since(t0));
    // The first round: later ones start with what the allocator kept from the one before.
    const long long peak = sampler.finish();
    if (round == 0) rss_rise = std::max(0LL, peak - rss_before);
    if (!std::holds_alternative<upload::Uploaded>(by_session)) {
      std::fprintf(stderr, "the engine's upload failed: %s\n", outcome_text(by_session));
      return 2;
    }
    by_curl.push_back(curl_upload(upload_base, header_file, path));
    by_curl_sessions.push_back(curl_session_upload(upload_base, header_file, part_files, folder));
    if (by_curl.back() <= 0 || by_curl_sessions.back() <= 0) {
      std::fprintf(stderr, "curl could not upload the file\n");
      return 2;
    }
  }

  const double mb = static_cast<double>(size) / (1 << 20);
  const double ours_s = bench::median(ours), curl_s = bench::median(by_curl),
               curl_sessions_s = bench::median(by_curl_sessions);
  const std::string spread = "; spread: ours " + spread_text(ours, mb);
  bool all_met = bench::report({.name = "upload of " + std::to_string(mib) + " MiB, share of curl's rate",
                                .unit = "MiB/s",
                                .baseline = mb / curl_s,
                                .ours = mb / ours_s,
                                .ratio = curl_s / ours_s,
                                .goal = bench::Goal::AtLeast,
                                .limit = 0.80,
                                .note = "ours: resumable session in 8 MiB parts; curl: one request (the single "
                                        "upload); median of " + std::to_string(kRounds) + spread + ", curl " +
                                        spread_text(by_curl, mb)},
                               options);
  all_met &= bench::report({.name = "upload, share of curl on the same session routes",
                            .unit = "MiB/s",
                            .baseline = mb / curl_sessions_s,
                            .ours = mb / ours_s,
                            .ratio = curl_sessions_s / ours_s,
                            .goal = bench::Goal::AtLeast,
                            .limit = 0.80,
                            .note = "like for like: curl starts the session, sends the same 8 MiB parts over one "
                                    "connection and completes it; median of " + std::to_string(kRounds) + spread +
                                    ", curl " + spread_text(by_curl_sessions, mb)},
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
                            .note = "peak resident size minus before, first round; two 8 MiB part buffers and "
                                    "the service in-process included"},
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
