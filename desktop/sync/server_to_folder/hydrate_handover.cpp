/*
 * Passes filled buffers from the receiving thread to a writer thread and takes empty ones back.
 * hand_over() queues the filled buffer and swaps in a spare, while run() feeds the queued pieces
 * to the callback in order and returns their cleared strings to the spares. One mutex and one
 * condition variable serve both directions, and the first failure text is kept and ends the
 * exchange.
 */
#include "desktop/sync/server_to_folder/hydrate_handover.h"

#include <pthread.h>

#include <algorithm>
#include <system_error>

namespace vt::sync {

// With a single buffer hand_over() would wait for a spare that can never come back, hence the
// minimum of two.
TransferHandover::TransferHandover(Deliver deliver, std::size_t buffer_bytes, std::size_t buffers)
    : deliver_(std::move(deliver)), buffer_bytes_(buffer_bytes), buffers_(std::max<std::size_t>(buffers, 2)) {
  filling_.reserve(buffer_bytes_);
  try {
    writer_ = std::thread([this] { run(); });
  } catch (const std::system_error&) {
    // Without a thread of its own the receiver hands each transfer over itself, as it waits.
  }
}

TransferHandover::~TransferHandover() {
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
    // An emptied queue together with stopping_ is what lets run() return; a piece already in the
    // callback is still finished before the join.
    queued_.clear();
  }
  changed_.notify_all();
  if (writer_.joinable()) writer_.join();
}

std::optional<std::string> TransferHandover::deliver(const Piece& piece) {
  const auto start = Clock::now();
  // Runs with mutex_ released: the lock is not recursive and is taken just below for the counters.
  auto failed = deliver_(piece.bytes, piece.offset);
  std::lock_guard lock(mutex_);
  layer_ += Clock::now() - start;
  ++transfers_;
  return failed;
}

bool TransferHandover::hand_over(std::int64_t offset) {
  if (!writer_.joinable()) {
    Piece piece{std::move(filling_), offset};
    auto failed = failure_ ? failure_ : deliver(piece);
    filling_ = std::move(piece.bytes);
    filling_.clear();
    if (failed && !failure_) failure_ = std::move(failed);
    return !failure_;
  }
  std::unique_lock lock(mutex_);
  // Buffers are made on demand: with buffers_ at 4, made_ climbs from 1 to 4, and from then on the
  // receiver waits for returned ones.
  if (spare_.empty() && made_ < buffers_) {
    ++made_;
    spare_.emplace_back().reserve(buffer_bytes_);
  }
  const auto start = Clock::now();
  changed_.wait(lock, [&] { return failure_ || !spare_.empty(); });
  receiver_waiting_ += Clock::now() - start;
  if (failure_) return false;
  queued_.push_back(Piece{std::move(filling_), offset});
  filling_ = std::move(spare_.back());
  spare_.pop_back();
  changed_.notify_all();
  return true;
}

std::optional<std::string> TransferHandover::drain() {
  std::unique_lock lock(mutex_);
  const auto start = Clock::now();
  // A piece inside the callback has already left queued_, so writing_ has to be checked too.
  changed_.wait(lock, [&] { return failure_ || (queued_.empty() && !writing_); });
  receiver_waiting_ += Clock::now() - start;
  return failure_;
}

std::optional<std::string> TransferHandover::failure() {
  std::lock_guard lock(mutex_);
  return failure_;
}

void TransferHandover::add_timings(FetchTimings& timings) {
  using Seconds = std::chrono::duration<double>;
  std::lock_guard lock(mutex_);
  timings.receiver_waiting += Seconds(receiver_waiting_).count();
  timings.layer += Seconds(layer_).count();
  timings.writer_waiting += Seconds(writer_waiting_).count();
  timings.transfers += transfers_;
}

void TransferHandover::run() {
  // Named, so that a profile or a thread list tells the layer's writes from the download.
  pthread_setname_np(pthread_self(), "fetch-writer");
  std::unique_lock lock(mutex_);
  while (true) {
    const auto idle = Clock::now();
    changed_.wait(lock, [&] { return stopping_ || !queued_.empty(); });
    writer_waiting_ += Clock::now() - idle;
    if (queued_.empty()) return;
    Piece piece = std::move(queued_.front());
    queued_.pop_front();
    writing_ = true;
    // After a failure the rest is only given back: the layer takes nothing past a gap.
    const bool go = !failure_;
    lock.unlock();
    auto failed = go ? deliver(piece) : std::nullopt;
    lock.lock();
    writing_ = false;
    if (failed && !failure_) failure_ = std::move(failed);
    piece.bytes.clear();
    spare_.push_back(std::move(piece.bytes));
    changed_.notify_all();
  }
}

}  // namespace vt::sync
