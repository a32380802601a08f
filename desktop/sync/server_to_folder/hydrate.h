// Answering a fetch: the whole file comes from the service's download path and goes to the
// cloud-files layer in transfers of kTransferBytes, handed over on a thread of their own while
// the next ones arrive, paced by the download limit that all downloads share, shown as a
// "download" activity and logged. When the service's copy no longer has the size the
// placeholder announces, the fetch fails and the placeholder takes the new size a moment later.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <map>
#include <mutex>
#include <optional>
#include <string>

#include "base/result.h"
#include "desktop/sync/server_to_folder/hydrate_handover.h"
#include "desktop/sync/tables/cloud_records.h"
#include "desktop/sync/tables/identity.h"
#include "platform/cloud_files/cf_types.h"

namespace vt::sync {

inline constexpr std::size_t kTransferBytes = 1'048'576;
// Buffers of that size a fetch holds at most: one filling, the rest queued for the layer or in it.
inline constexpr std::size_t kTransferBuffers = 4;
// libcurl's receive buffer for a download: fewer, larger reads of the socket.
inline constexpr std::size_t kReceiveBufferBytes = 512 * 1024;

// Runs on the fetch's own thread; every outcome goes through the layer, the activities and the log.
void hydrate_placeholder(FetchRequest request);

// Where the time of the fetch that ended last went.
FetchTimings last_fetch_timings();

// The download address of a file: the base's path (without a trailing slash), then "download",
// the domain, the folder and the pieces of the stored name, each one percent-encoded segment.
Result<std::string> download_url(const std::string& base, const Identity& identity);

// The pace all downloads share: each read of n bytes reserves n / limit seconds after the
// reservations before it; the answer is how long the reader waits before its next read.
class DownloadPace {
 public:
  std::chrono::nanoseconds reserve(std::uint64_t bytes, std::uint64_t limit, std::chrono::steady_clock::time_point now);

 private:
  std::mutex lock_;
  std::optional<std::chrono::steady_clock::time_point> next_;
};

// How long the size repair waits for the failed fetch to finish; tests shorten it.
void set_size_repair_delay(std::chrono::milliseconds delay);

}  // namespace vt::sync
