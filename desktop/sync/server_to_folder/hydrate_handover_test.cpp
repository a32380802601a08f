#include "desktop/sync/server_to_folder/hydrate_handover.h"

#include <gtest/gtest.h>

#include <set>

namespace vt::sync {
namespace {

struct Delivered {
  std::int64_t offset;
  std::string bytes;
  const char* buffer;
};

// Records what the writer hands on; fails the transfer at `fail_at`, if any.
struct Recorder {
  std::mutex lock;
  std::vector<Delivered> delivered;
  std::optional<std::int64_t> fail_at;

  TransferHandover::Deliver deliver() {
    return [this](std::string_view bytes, std::int64_t offset) -> std::optional<std::string> {
      std::lock_guard guard(lock);
      delivered.push_back({offset, std::string(bytes), bytes.data()});
      if (fail_at && offset == *fail_at) return "refused at " + std::to_string(offset);
      return std::nullopt;
    };
  }
};

TEST(TransferHandover, EveryTransferArrivesInOrderBeforeDrainReturns) {
  constexpr std::size_t kBytes = 4096, kBuffers = 3;
  Recorder recorder;
  TransferHandover handover(recorder.deliver(), kBytes, kBuffers);
  for (int i = 0; i < 64; ++i) {
    handover.filling().assign(kBytes, static_cast<char>('a' + i % 26));
    ASSERT_TRUE(handover.hand_over(i * static_cast<std::int64_t>(kBytes))) << i;
    EXPECT_TRUE(handover.filling().empty()) << i;
  }
  handover.filling().assign(10, 'z');  // a short last piece
  ASSERT_TRUE(handover.hand_over(64 * kBytes));
  EXPECT_EQ(handover.drain(), std::nullopt);

  std::lock_guard guard(recorder.lock);
  ASSERT_EQ(recorder.delivered.size(), 65u);
  std::set<const char*> buffers;
  for (int i = 0; i < 64; ++i) {
    EXPECT_EQ(recorder.delivered[i].offset, i * static_cast<std::int64_t>(kBytes)) << i;
    EXPECT_EQ(recorder.delivered[i].bytes, std::string(kBytes, static_cast<char>('a' + i % 26))) << i;
    buffers.insert(recorder.delivered[i].buffer);
  }
  EXPECT_EQ(recorder.delivered.back().bytes, std::string(10, 'z'));
  // The buffers go round: the memory a fetch holds does not grow with the file.
  EXPECT_LE(buffers.size(), kBuffers);
  FetchTimings timings;
  handover.add_timings(timings);
  EXPECT_EQ(timings.transfers, 65u);
}

TEST(TransferHandover, AFailedTransferStopsEverythingAfterIt) {
  for (const std::size_t buffers : {2u, 4u}) {
    Recorder recorder;
    recorder.fail_at = 3;
    TransferHandover handover(recorder.deliver(), 1, buffers);
    bool refused = false;
    for (int i = 0; i < 40; ++i) {
      handover.filling() = "x";
      const bool taken = handover.hand_over(i);
      // Once refused, every later transfer is refused too.
      EXPECT_FALSE(refused && taken) << i;
      refused = refused || !taken;
    }
    EXPECT_TRUE(refused) << buffers;
    EXPECT_EQ(handover.drain(), "refused at 3");
    EXPECT_EQ(handover.failure(), "refused at 3");
    std::lock_guard guard(recorder.lock);
    // Nothing past the failed transfer reaches the layer: it would leave a gap behind it.
    ASSERT_EQ(recorder.delivered.size(), 4u) << buffers;
    for (int i = 0; i < 4; ++i) EXPECT_EQ(recorder.delivered[i].offset, i);
  }
}

}  // namespace
}  // namespace vt::sync
