// How closely an upload keeps to the upload speed limit: the throttled file part of a real
// multipart upload to the development service, at 64 KiB/s, 1 MiB/s and 20 MiB/s. The bytes
// libcurl has sent are sampled as they go and cut into consecutive windows (10 s each, 1 s in
// a quick run); the figure is the window farthest from the limit, as a share of the limit,
// and every window must stay within 5 % of it.
#include <curl/curl.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "bench/bench_report.h"
#include "desktop/sync/tables/engine_flags.h"
#include "desktop/upload/throttled_reader/throttled_part_curl.h"
#include "devservice/service.h"

namespace {

using Clock = std::chrono::steady_clock;

struct Sample {
  double seconds;
  double bytes;
};

struct Progress {
  Clock::time_point start;
  std::vector<Sample> samples;
};

int on_progress(void* data, curl_off_t, curl_off_t, curl_off_t, curl_off_t sent) {
  auto* progress = static_cast<Progress*>(data);
  const double now = std::chrono::duration<double>(Clock::now() - progress->start).count();
  if (progress->samples.empty() || progress->samples.back().bytes != double(sent))
    progress->samples.push_back({now, double(sent)});
  return 0;
}

size_t discard(char*, size_t size, size_t count, void*) { return size * count; }

// The bytes sent by `seconds`, read off the samples (the last sample at or before it).
double sent_by(const std::vector<Sample>& samples, double seconds) {
  double bytes = 0;
  for (const Sample& sample : samples) {
    if (sample.seconds > seconds) break;
    bytes = sample.bytes;
  }
  return bytes;
}

struct Run {
  bool ok = false;
  std::string error;
  std::vector<double> window_rates;  // bytes per second of each whole window
};

Run upload_at(const vt::devservice::DevService& service, const std::string& key, std::uint64_t limit,
              double window_seconds, int windows) {
  Run run;
  vt::sync::UPLOAD_LIMIT = limit;
  // A little more than the windows need, so the last one is whole; at the highest rate the
  // service's largest single upload leaves room for fewer windows.
  constexpr double kLargestUpload = 480.0 * (1 << 20);
  const auto size = static_cast<std::size_t>(std::min(kLargestUpload, double(limit) * (window_seconds * windows + 1.5)));
  std::vector<std::uint8_t> bytes(size, 'b');

  CURL* curl = curl_easy_init();
  curl_mime* form = curl_mime_init(curl);
  // Every rate stores the same name again: kept beside the earlier ones, not refused as taken.
  for (auto [name, value] : {std::pair{"domain", "demo-site"}, {"folder", "bench"}, {"name_mode", "original"},
                             {"conflict_action", "rename"}}) {
    curl_mimepart* part = curl_mime_addpart(form);
    curl_mime_name(part, name);
    curl_mime_data(part, value, CURL_ZERO_TERMINATED);
  }
  Progress progress;
  if (auto added = vt::upload::add_throttled_part(form, "file", vt::upload::throttled_part(std::move(bytes), "throttle.bin"));
      !added) {
    run.error = added.error().message;
    curl_mime_free(form);
    curl_easy_cleanup(curl);
    return run;
  }
  const std::string url = service.upload_base() + "/upload";
  const std::string key_header = "X-API-Key: " + key;
  curl_slist* headers = curl_slist_append(nullptr, key_header.c_str());
  curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
  curl_easy_setopt(curl, CURLOPT_HTTPHEADER, headers);
  curl_easy_setopt(curl, CURLOPT_MIMEPOST, form);
  curl_easy_setopt(curl, CURLOPT_NOPROGRESS, 0L);
  curl_easy_setopt(curl, CURLOPT_XFERINFOFUNCTION, on_progress);
  curl_easy_setopt(curl, CURLOPT_XFERINFODATA, &progress);
  curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, discard);
  progress.start = Clock::now();
  const CURLcode code = curl_easy_perform(curl);
  long status = 0;
  curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &status);
  curl_slist_free_all(headers);
  curl_mime_free(form);
  curl_easy_cleanup(curl);
  vt::sync::UPLOAD_LIMIT = 0;
  if (code != CURLE_OK || status != 200) {
    run.error = code != CURLE_OK ? curl_easy_strerror(code) : "the service answered " + std::to_string(status);
    return run;
  }

  // Windows start at the first byte sent: the time before it is the connection's, not the pace's.
  auto first = std::find_if(progress.samples.begin(), progress.samples.end(), [](const Sample& s) { return s.bytes > 0; });
  if (first == progress.samples.end()) {
    run.error = "nothing was sent";
    return run;
  }
  const double origin = first == progress.samples.begin() ? 0 : std::prev(first)->seconds;
  for (int i = 0; i < windows; ++i) {
    const double from = origin + window_seconds * i;
    const double to = from + window_seconds;
    if (to > progress.samples.back().seconds) break;
    run.window_rates.push_back((sent_by(progress.samples, to) - sent_by(progress.samples, from)) / window_seconds);
  }
  if (run.window_rates.empty()) {
    run.error = "the upload ended before its first window";
    return run;
  }
  run.ok = true;
  return run;
}

std::string rate_name(std::uint64_t limit) {
  return limit >= (1u << 20) ? std::to_string(limit >> 20) + " MiB/s" : std::to_string(limit >> 10) + " KiB/s";
}

}  // namespace

int main(int argc, char** argv) {
  const auto parsed = vt::bench::parse_options(argc, argv);
  if (!parsed.ok) return 2;
  const vt::bench::Options options = parsed.options;
  curl_global_init(CURL_GLOBAL_DEFAULT);

  vt::bench::ScratchFolder state("vt-bench-throttle");
  if (state.path().empty()) {
    std::fprintf(stderr, "no temporary folder\n");
    return 2;
  }
  vt::devservice::Options service_options{state.path()};
  auto started = vt::devservice::DevService::start(service_options);
  if (!started) {
    std::fprintf(stderr, "the development service did not start: %s\n", started.error().message.c_str());
    return 2;
  }
  auto key = (*started)->state().issue_key("demo", "Bench", vt::devservice::KeyKind::Plain);
  if (!key) {
    std::fprintf(stderr, "no key: %s\n", key.error().message.c_str());
    return 2;
  }

  const double window = options.quick ? 1.0 : 10.0;
  const int windows = options.quick ? 2 : 3;
  bool all_met = true;
  for (std::uint64_t limit : {std::uint64_t{64} << 10, std::uint64_t{1} << 20, std::uint64_t{20} << 20}) {
    Run run = upload_at(**started, *key, limit, window, windows);
    if (!run.ok) {
      std::fprintf(stderr, "upload at %s failed: %s\n", rate_name(limit).c_str(), run.error.c_str());
      return 2;
    }
    const double worst = *std::max_element(run.window_rates.begin(), run.window_rates.end(), [&](double a, double b) {
      return std::fabs(a - double(limit)) < std::fabs(b - double(limit));
    });
    std::string note = "windows (KiB/s):";
    for (double rate : run.window_rates) note += " " + std::to_string(std::lround(rate / 1024));
    all_met &= vt::bench::report({.name = "throttle at " + rate_name(limit) + ", worst window",
                                  .unit = "KiB/s",
                                  .baseline = double(limit) / 1024,
                                  .ours = worst / 1024,
                                  .ratio = worst / double(limit),
                                  .goal = vt::bench::Goal::Within,
                                  .limit = 0.05,
                                  .note = note},
                                 options);
  }
  started->reset();
  curl_global_cleanup();
  return vt::bench::exit_status(all_met, options);
}
