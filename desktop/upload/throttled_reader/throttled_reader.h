// Pacing of upload bodies against the upload speed limit. The file part of every throttled
// upload request reads its body through a ThrottledReader: after each read it waits as long as
// needed for the average rate since the reader was created to stay at or below
// vt::sync::UPLOAD_LIMIT, which it reads afresh on every read so that a new limit takes effect
// at once. Each reader paces itself alone; quick uploads are not throttled.
#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "base/clock.h"

namespace vt::upload {

// The most one read hands out, so the pacing runs at least once per 64 KiB.
inline constexpr std::size_t kThrottleReadMax = 65'536;
// The longest single pause, so a lowered limit is caught up with in steps. Well under the
// peer's read time-out (5 s at the service): a longer silence in the middle of a body makes
// it give up on the request.
inline constexpr double kThrottlePauseMaxSeconds = 1.0;

class ThrottledReader {
 public:
  // The pacing clock starts now.
  explicit ThrottledReader(std::vector<std::uint8_t> data, const Clock& clock = system_clock(),
                           Sleeper& sleeper = system_sleeper());
  // A reader over bytes that other readers may share: a second attempt of one upload paces
  // itself anew over the bytes of the first without copying them.
  static std::unique_ptr<ThrottledReader> over_shared(std::shared_ptr<const std::vector<std::uint8_t>> data,
                                                      const Clock& clock, Sleeper& sleeper);

  // Copies the next bytes into `buffer` and returns how many (0 at the end of the data), then
  // waits for the pace. A read is cut to 64 KiB, and with a limit set to what the limit
  // allows in one pause (never below 1 byte), so the limit holds however low it is. The wait
  // also runs on a read of 0 bytes, so the last read of a body that went too fast still waits.
  // Never fails.
  std::size_t throttled_read(std::span<std::uint8_t> buffer);

  // Moves the read position (for a client that must send the body again); the bytes already
  // handed out still count for the pace. False when the offset lies past the end.
  bool seek(std::uint64_t offset);

  std::uint64_t size() const { return data_->size(); }

  // A raised `stop` cuts the pause short and marks the reader stopped, so that the request
  // carrying its body can be abandoned at once instead of after the whole paced body.
  void stop_on(const StopSignal* stop) { stop_ = stop; }
  bool stopped() const;

 private:
  struct SharedTag {};
  ThrottledReader(SharedTag, std::shared_ptr<const std::vector<std::uint8_t>> data, const Clock& clock,
                  Sleeper& sleeper);

  std::shared_ptr<const std::vector<std::uint8_t>> data_;
  std::uint64_t position_ = 0;
  SteadyTime start_;
  std::uint64_t sent_ = 0;
  const Clock& clock_;
  Sleeper& sleeper_;
  const StopSignal* stop_ = nullptr;
};

// A file part of a multipart form whose body is a throttled reader: its declared length (so
// the request goes with a content length) and its file name; it names no content type.
struct ThrottledPart {
  std::string file_name;
  std::uint64_t length = 0;
  std::unique_ptr<ThrottledReader> body;
};

// A part over the bytes (moved in), its reader created now.
ThrottledPart throttled_part(std::vector<std::uint8_t> bytes, std::string file_name);
ThrottledPart throttled_part(std::vector<std::uint8_t> bytes, std::string file_name, const Clock& clock,
                             Sleeper& sleeper);
// A part over shared bytes (see the reader's constructor), its reader created now.
ThrottledPart throttled_part(std::shared_ptr<const std::vector<std::uint8_t>> bytes, std::string file_name,
                             const Clock& clock = system_clock(), Sleeper& sleeper = system_sleeper());

}  // namespace vt::upload
