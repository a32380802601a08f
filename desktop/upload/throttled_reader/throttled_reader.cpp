#include "desktop/upload/throttled_reader/throttled_reader.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstring>
#include <limits>
#include <utility>

#include "base/stop_signal.h"
#include "desktop/sync/tables/engine_flags.h"

namespace vt::upload {
namespace {

// The bytes one read may hand out under a limit: what the limit allows during one longest
// pause, at least 1. Without this cut a read of 64 KiB against a limit of a few bytes per second
// would be paced at one read per 5 s, far above the limit.
std::uint64_t read_cap_for(std::uint64_t limit) {
  constexpr auto kPause = static_cast<std::uint64_t>(kThrottlePauseMaxSeconds);
  if (limit > std::numeric_limits<std::uint64_t>::max() / kPause) return std::numeric_limits<std::uint64_t>::max();
  return std::max<std::uint64_t>(1, limit * kPause);
}

}  // namespace

ThrottledReader::ThrottledReader(std::vector<std::uint8_t> data, const Clock& clock, Sleeper& sleeper)
    : ThrottledReader(SharedTag{}, std::make_shared<const std::vector<std::uint8_t>>(std::move(data)), clock,
                      sleeper) {}

std::unique_ptr<ThrottledReader> ThrottledReader::over_shared(std::shared_ptr<const std::vector<std::uint8_t>> data,
                                                              const Clock& clock, Sleeper& sleeper) {
  return std::unique_ptr<ThrottledReader>(new ThrottledReader(SharedTag{}, std::move(data), clock, sleeper));
}

ThrottledReader::ThrottledReader(SharedTag, std::shared_ptr<const std::vector<std::uint8_t>> data,
                                 const Clock& clock, Sleeper& sleeper)
    : data_(data ? std::move(data) : std::make_shared<const std::vector<std::uint8_t>>()),
      start_(clock.steady_now()),
      clock_(clock),
      sleeper_(sleeper) {}

std::size_t ThrottledReader::throttled_read(std::span<std::uint8_t> buffer) {
  // One reading serves both the size of this read and its pause.
  const std::uint64_t limit = sync::UPLOAD_LIMIT.load(std::memory_order_relaxed);
  const std::uint64_t remaining = position_ < data_->size() ? data_->size() - position_ : 0;
  std::uint64_t count = std::min<std::uint64_t>({buffer.size(), remaining, kThrottleReadMax});
  if (limit != 0) count = std::min(count, read_cap_for(limit));
  const auto n = static_cast<std::size_t>(count);
  if (n != 0) std::memcpy(buffer.data(), data_->data() + position_, n);
  position_ += n;
  sent_ += n;
  if (limit == 0) return n;

  const double expected = static_cast<double>(sent_) / static_cast<double>(limit);
  const auto since_start = clock_.steady_now() - start_;
  const double elapsed =
      since_start.count() < 0 ? 0.0 : std::chrono::duration<double>(since_start).count();
  if (expected > elapsed) {
    const double pause = std::min(expected - elapsed, kThrottlePauseMaxSeconds);
    // The sleeper counts whole milliseconds; rounding up keeps the average at or under the limit
    // (less a hair, so that rounding noise of the division never adds a millisecond).
    sleeper_.sleep_for(std::chrono::milliseconds(static_cast<std::int64_t>(std::ceil(pause * 1000.0 - 1e-6))), stop_);
  }
  return n;
}

bool ThrottledReader::stopped() const { return stop_ && stop_->stop_requested(); }

bool ThrottledReader::seek(std::uint64_t offset) {
  if (offset > data_->size()) return false;
  position_ = offset;
  return true;
}

ThrottledPart throttled_part(std::vector<std::uint8_t> bytes, std::string file_name) {
  return throttled_part(std::move(bytes), std::move(file_name), system_clock(), system_sleeper());
}

ThrottledPart throttled_part(std::vector<std::uint8_t> bytes, std::string file_name, const Clock& clock,
                             Sleeper& sleeper) {
  ThrottledPart part;
  part.file_name = std::move(file_name);
  part.length = bytes.size();
  part.body = std::make_unique<ThrottledReader>(std::move(bytes), clock, sleeper);
  return part;
}

ThrottledPart throttled_part(std::shared_ptr<const std::vector<std::uint8_t>> bytes, std::string file_name,
                             const Clock& clock, Sleeper& sleeper) {
  ThrottledPart part;
  part.file_name = std::move(file_name);
  part.body = ThrottledReader::over_shared(std::move(bytes), clock, sleeper);
  part.length = part.body->size();
  return part;
}

}  // namespace vt::upload
