#include "desktop/upload/throttled_reader/throttled_reader.h"

#include <gtest/gtest.h>

#include <numeric>

#include "base/fake_clock.h"
#include "base/stop_signal.h"
#include "desktop/sync/tables/engine_flags.h"

namespace vt::upload {
namespace {

using std::chrono::milliseconds;

std::vector<std::uint8_t> body(std::size_t size) {
  std::vector<std::uint8_t> bytes(size);
  for (std::size_t i = 0; i < size; ++i) bytes[i] = static_cast<std::uint8_t>(i * 31 + 7);
  return bytes;
}

class Throttle : public ::testing::Test {
 protected:
  void SetUp() override { sync::UPLOAD_LIMIT = 0; }
  void TearDown() override { sync::UPLOAD_LIMIT = 0; }

  double seconds_since(SteadyTime start) const {
    return std::chrono::duration<double>(clock.steady_now() - start).count();
  }

  FakeClock clock;
  FakeSleeper sleeper{clock};
};

TEST_F(Throttle, WithoutALimitNothingWaits) {
  const auto data = body(16 * 1024 * 1024);
  ThrottledReader reader(data, clock, sleeper);
  std::vector<std::uint8_t> out;
  std::vector<std::uint8_t> buffer(1024 * 1024);
  int reads = 0;
  while (std::size_t n = reader.throttled_read(buffer)) {
    EXPECT_EQ(n, kThrottleReadMax) << "a read is cut to 64 KiB";
    out.insert(out.end(), buffer.begin(), buffer.begin() + static_cast<std::ptrdiff_t>(n));
    ++reads;
  }
  EXPECT_EQ(reads, 256);
  EXPECT_EQ(out, data);
  EXPECT_TRUE(sleeper.sleeps().empty());
}

TEST_F(Throttle, FirstReadWaitsForWhatItsBytesShouldHaveTaken) {
  sync::UPLOAD_LIMIT = 1'048'576;
  ThrottledReader reader(body(200'000), clock, sleeper);
  clock.advance(milliseconds(10));
  std::vector<std::uint8_t> buffer(100'000);
  EXPECT_EQ(reader.throttled_read(buffer), 65'536u);
  // 65,536 / 1,048,576 = 0.0625 s, less the 0.01 s already gone: 0.0525 s, in whole milliseconds.
  EXPECT_EQ(sleeper.sleeps(), std::vector<milliseconds>{milliseconds(53)});
}

// However low the limit, reads are sized so that a pause of at most 1 s covers them, and the
// body takes at least as long as the limit says.
TEST_F(Throttle, AnyLimitHolds) {
  struct Case {
    std::uint64_t limit;
    std::size_t size;
    std::size_t biggest_read;
  };
  const Case cases[] = {{1, 23, 1}, {7, 200, 7}, {1024, 65'536, 1024}, {4096, 40'000, 4096}, {10'000, 120'000, 10'000},
                        {65'536, 300'000, 65'536}};
  for (const auto& c : cases) {
    sync::UPLOAD_LIMIT = c.limit;
    const SteadyTime start = clock.steady_now();
    const auto data = body(c.size);
    ThrottledReader reader(data, clock, sleeper);
    std::vector<std::uint8_t> out;
    std::vector<std::uint8_t> buffer(100'000);
    std::size_t biggest = 0;
    for (;;) {
      const std::size_t n = reader.throttled_read(buffer);
      out.insert(out.end(), buffer.begin(), buffer.begin() + static_cast<std::ptrdiff_t>(n));
      biggest = std::max(biggest, n);
      // After each read's pause the average since the start is within the limit.
      EXPECT_LE(static_cast<double>(out.size()) / static_cast<double>(c.limit), seconds_since(start) + 1e-9) << c.limit;
      if (n == 0) break;
    }
    EXPECT_EQ(out, data) << c.limit;
    EXPECT_EQ(biggest, c.biggest_read) << c.limit;
    for (auto pause : sleeper.sleeps()) EXPECT_LE(pause, milliseconds(1000)) << c.limit;
    EXPECT_LT(seconds_since(start), static_cast<double>(c.size) / static_cast<double>(c.limit) + 0.01) << c.limit;
  }
}

// A limit that drops in the middle of an upload: pauses of 1 s until the average since the
// reader's creation is back under the new limit, then the steady pace.
TEST_F(Throttle, LoweredLimitIsCaughtUpInCappedPauses) {
  ThrottledReader reader(body(20 * 65'536), clock, sleeper);
  std::vector<std::uint8_t> buffer(65'536);
  for (int i = 0; i < 4; ++i) ASSERT_EQ(reader.throttled_read(buffer), 65'536u);
  EXPECT_TRUE(sleeper.sleeps().empty());
  sync::UPLOAD_LIMIT = 131'072;  // each read is half a second's worth, 2 s of them already sent
  for (int i = 0; i < 5; ++i) ASSERT_EQ(reader.throttled_read(buffer), 65'536u);
  EXPECT_EQ(sleeper.sleeps(), (std::vector<milliseconds>{milliseconds(1000), milliseconds(1000), milliseconds(1000),
                                                         milliseconds(1000), milliseconds(500)}));
  // Lifting the limit lets the next reads go at once.
  sync::UPLOAD_LIMIT = 0;
  ASSERT_EQ(reader.throttled_read(buffer), 65'536u);
  EXPECT_EQ(sleeper.sleeps().size(), 5u);
}

TEST_F(Throttle, ReadsOfNothingStillWait) {
  ThrottledReader reader(body(65'536), clock, sleeper);
  std::vector<std::uint8_t> buffer(65'536);
  ASSERT_EQ(reader.throttled_read(buffer), 65'536u);
  sync::UPLOAD_LIMIT = 4096;  // the body should have taken 16 s
  EXPECT_EQ(reader.throttled_read(std::span<std::uint8_t>()), 0u);
  EXPECT_EQ(reader.throttled_read(buffer), 0u);
  EXPECT_EQ(sleeper.sleeps(), (std::vector<milliseconds>{milliseconds(1000), milliseconds(1000)}));

  ThrottledReader empty({}, clock, sleeper);
  EXPECT_EQ(empty.throttled_read(buffer), 0u);
  EXPECT_EQ(sleeper.sleeps().size(), 2u);
}

// A stop cuts the pause short and leaves the reader stopped; nothing after it waits.
TEST_F(Throttle, AStopEndsThePacing) {
  sync::UPLOAD_LIMIT = 4096;
  ThrottledReader reader(body(65'536), clock, sleeper);
  StopSignal stop;
  reader.stop_on(&stop);
  std::vector<std::uint8_t> buffer(65'536);
  ASSERT_EQ(reader.throttled_read(buffer), 4096u);
  EXPECT_FALSE(reader.stopped());
  sleeper.on_sleep = [&](milliseconds) { stop.request_stop(); };
  ASSERT_EQ(reader.throttled_read(buffer), 4096u);
  EXPECT_TRUE(reader.stopped());
  sleeper.on_sleep = nullptr;
  (void)reader.throttled_read(buffer);
  EXPECT_EQ(sleeper.sleeps().size(), 2u);
}

TEST_F(Throttle, RewoundBytesStillCountForThePace) {
  sync::UPLOAD_LIMIT = 65'536;
  ThrottledReader reader(body(65'536), clock, sleeper);
  std::vector<std::uint8_t> buffer(65'536);
  ASSERT_EQ(reader.throttled_read(buffer), 65'536u);
  EXPECT_FALSE(reader.seek(65'537));
  ASSERT_TRUE(reader.seek(0));
  ASSERT_EQ(reader.throttled_read(buffer), 65'536u);
  EXPECT_EQ(buffer, body(65'536));
  EXPECT_EQ(sleeper.sleeps(), (std::vector<milliseconds>{milliseconds(1000), milliseconds(1000)}));
}

TEST_F(Throttle, PartDeclaresItsLengthAndName) {
  const auto data = body(1000);
  ThrottledPart part = throttled_part(data, "фото.jpg", clock, sleeper);
  EXPECT_EQ(part.file_name, "фото.jpg");
  EXPECT_EQ(part.length, 1000u);
  ASSERT_TRUE(part.body);
  std::vector<std::uint8_t> buffer(2000);
  ASSERT_EQ(part.body->throttled_read(buffer), 1000u);
  EXPECT_TRUE(std::equal(data.begin(), data.end(), buffer.begin()));
}

}  // namespace
}  // namespace vt::upload
