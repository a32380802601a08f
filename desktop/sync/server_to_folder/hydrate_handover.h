// A fetch's transfers go to the cloud-files layer on a thread of their own, so that the socket
// is read while the layer writes: the receiver fills one buffer while the writer hands over the
// ones before it. A receiver that gets ahead waits for a free buffer, which bounds what a fetch
// holds to a few transfers.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace vt::sync {

// Where a fetch's time went, in seconds, as the benchmark prints it.
struct FetchTimings {
  double total = 0;             // from the request to the last transfer in the layer
  double receiving = 0;         // in the HTTP client: connecting, the socket, libcurl
  double copying = 0;           // copying the body into the transfer buffers
  double pacing = 0;            // asleep for the download limit
  double receiver_waiting = 0;  // the receiver waiting for a free buffer: the layer was behind
  double layer = 0;             // in the layer's transfer calls (writing, its records, progress)
  double writer_waiting = 0;    // the writer waiting for a full buffer: the socket was behind
  std::uint64_t transfers = 0;
};

class TransferHandover {
 public:
  // Runs on the writer thread for each transfer, in order; a failure's text stops the handover.
  using Deliver = std::function<std::optional<std::string>(std::string_view bytes, std::int64_t offset)>;

  // `buffers` counts the one being filled and the one in the layer too (at least 2).
  TransferHandover(Deliver deliver, std::size_t buffer_bytes, std::size_t buffers);
  // Drops what is still queued (the fetch has failed) and joins the writer.
  ~TransferHandover();
  TransferHandover(const TransferHandover&) = delete;
  TransferHandover& operator=(const TransferHandover&) = delete;

  // The buffer the receiver appends to; it holds at most the buffer size given.
  std::string& filling() { return filling_; }
  // Queues the filled buffer as the transfer at `offset` and puts an empty one in its place;
  // false once a transfer has failed (the text is in failure()).
  bool hand_over(std::int64_t offset);
  // Waits until every queued transfer is in the layer; the first failure's text, if any.
  std::optional<std::string> drain();
  std::optional<std::string> failure();

  // The receiver's wait and the writer's times so far; read after drain() for the whole fetch.
  void add_timings(FetchTimings& timings);

 private:
  struct Piece {
    std::string bytes;
    std::int64_t offset = 0;
  };
  using Clock = std::chrono::steady_clock;

  void run();
  std::optional<std::string> deliver(const Piece& piece);

  Deliver deliver_;
  const std::size_t buffer_bytes_;
  const std::size_t buffers_;
  std::string filling_;  // the receiver's alone

  std::mutex mutex_;  // guards everything below
  std::condition_variable changed_;
  std::deque<Piece> queued_;
  std::vector<std::string> spare_;
  std::size_t made_ = 1;  // buffers in use or spare, the one being filled included
  bool writing_ = false;
  bool stopping_ = false;
  std::optional<std::string> failure_;
  Clock::duration receiver_waiting_{}, layer_{}, writer_waiting_{};
  std::uint64_t transfers_ = 0;

  std::thread writer_;  // last: started once everything above is ready
};

}  // namespace vt::sync
