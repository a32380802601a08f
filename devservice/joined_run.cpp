/*
 * Serializes work on a session's joined file and does the reading, writing and bookkeeping for it.
 * The file functions do not look at the claim themselves, so a caller has to hold it around them.
 * The size list on disk decides how much of the file counts: read_joined_sizes() accepts a file
 * that is longer than the list, and open_joined() cuts it to the length it is given.
 * make_joined_run() turns the sizes read back into a run in memory.
 */
#include "devservice/joined_run.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <nlohmann/json.hpp>
#include <numeric>

#include "devservice/state.h"

namespace vt::devservice {
namespace fs = std::filesystem;
using nlohmann::json;

namespace {

constexpr const char* kJoinedSizes = "joined.parts";  // the sizes of the joined parts, in order
constexpr size_t kCopyChunk = 1 << 20;

// Takes the error number as a value, so building the message cannot alter it.
Failure io_failure(const std::string& what, const fs::path& path, int error) {
  return fail(what + " " + path.string() + ": " + std::strerror(error), FailureKind::Io, 500);
}

}  // namespace

fs::path joined_file(const fs::path& dir) { return dir / "joined"; }

// The condition is tested again after each wake-up, since another thread may have claimed the run
// first. A thread that claims a run it already holds waits forever.
void claim(JoinedRun& run) {
  std::unique_lock lock(run.mutex);
  run.given_back.wait(lock, [&] { return !run.claimed; });
  run.claimed = true;
}

bool try_claim(JoinedRun& run) {
  std::lock_guard lock(run.mutex);
  if (run.claimed) return false;
  run.claimed = true;
  return true;
}

void give_back(JoinedRun& run) {
  {
    std::lock_guard lock(run.mutex);
    run.claimed = false;
  }
  // Notified after the lock is released, so a woken thread need not wait for it again. All waiters
  // wake, and one gets the claim.
  run.given_back.notify_all();
}

std::vector<int64_t> sizes_of(JoinedRun& run) {
  std::lock_guard lock(run.mutex);
  return run.sizes;
}

// Loops because pwrite may write less than asked or be interrupted by a signal. The position is
// passed explicitly, so the descriptor's own offset does not move.
Status write_at(int fd, const char* data, size_t size, int64_t offset, const fs::path& path) {
  while (size > 0) {
    const ssize_t written = ::pwrite(fd, data, size, static_cast<off_t>(offset));
    if (written < 0) {
      if (errno == EINTR) continue;
      return io_failure("cannot write", path, errno);
    }
    data += written;
    size -= static_cast<size_t>(written);
    offset += written;
  }
  return ok();
}

// Goes through one buffer: 2.5 MiB take at least three reads, of 1, 1 and 0.5 MiB. After a failure
// `hash` may already contain earlier chunks and no longer matches a known range.
Status copy_range(int in, int64_t from, int out, int64_t to, int64_t length, Sha256* hash, const fs::path& path) {
  std::vector<char> buffer(kCopyChunk);
  while (length > 0) {
    const ssize_t got =
        ::pread(in, buffer.data(), static_cast<size_t>(std::min<int64_t>(length, kCopyChunk)), static_cast<off_t>(from));
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) return io_failure("cannot read", path, errno);
    // Zero bytes mean the end of the file; without this test the loop would never finish.
    if (got == 0) return fail("cannot read " + path.string() + ": it ends early", FailureKind::Io, 500);
    if (out >= 0) {
      if (auto written = write_at(out, buffer.data(), static_cast<size_t>(got), to, path); !written) return written;
    }
    if (hash) hash->update(buffer.data(), static_cast<size_t>(got));
    from += got;
    to += got;
    length -= got;
  }
  return ok();
}

// The list is written beside the old one and renamed over it, so a reader finds either the old
// list or the new one, not half of one.
Status write_joined_sizes(const fs::path& dir, const std::vector<int64_t>& sizes) {
  const fs::path temp = dir / (std::string(kJoinedSizes) + ".tmp");
  {
    std::ofstream out(temp, std::ios::trunc);
    out << json(sizes).dump() << '\n';
    // Brings out buffered write errors before the stream is tested.
    out.flush();
    if (!out) return fail("cannot write " + temp.string(), FailureKind::Io, 500);
  }
  std::error_code ec;
  fs::rename(temp, dir / kJoinedSizes, ec);
  if (ec) return fail("cannot keep " + (dir / kJoinedSizes).string() + ": " + ec.message(), FailureKind::Io, 500);
  return ok();
}

std::vector<int64_t> read_joined_sizes(const fs::path& dir) {
  std::ifstream in(dir / kJoinedSizes);
  if (!in) return {};
  const json j = json::parse(in, nullptr, /*allow_exceptions=*/false);
  if (!j.is_array() || j.size() > kMaxJoinedParts) return {};
  std::vector<int64_t> sizes;
  for (const auto& size : j) {
    // The type is tested first because get() throws on a value that is not a number. The limits
    // also keep the sum small: 10000 parts of 16 MiB are 167,772,160,000 bytes.
    if (!size.is_number_integer() || size.get<int64_t>() < 0 || size.get<int64_t>() > kMaxJoinedPartBytes)
      return {};
    sizes.push_back(size.get<int64_t>());
  }
  std::error_code ec;
  const auto on_disk = fs::file_size(joined_file(dir), ec);
  // Sizes 5 and 5 fit a file of 12 bytes, whose last 2 are surplus, but not one of 9.
  if (ec || static_cast<int64_t>(on_disk) < std::accumulate(sizes.begin(), sizes.end(), int64_t{0})) return {};
  return sizes;
}

// After a completion that the file store refused while another record held the same content,
// the joined file still shares its bytes (its inode) with the stored content.
Result<UniqueFd> open_joined(const fs::path& dir, int64_t length) {
  const fs::path path = joined_file(dir);
  struct stat st {};
  // More than one link means the inode is shared. The copy gets an inode of its own and takes over
  // the name, while the other link keeps the old bytes.
  if (::stat(path.c_str(), &st) == 0 && st.st_nlink > 1) {
    const fs::path copy = dir / ("joined.tmp-" + random_hex(6));
    std::error_code ec;
    fs::copy_file(path, copy, ec);
    if (!ec) fs::rename(copy, path, ec);
    if (ec) {
      std::error_code ignored;
      fs::remove(copy, ignored);
      return fail("cannot copy " + path.string() + ": " + ec.message(), FailureKind::Io, 500);
    }
  }
  UniqueFd fd(::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600));
  if (!fd) return io_failure("cannot open", path, errno);
  // This would also lengthen a shorter file with zero bytes, so `length` must not exceed what was
  // really written.
  if (::ftruncate(fd.get(), static_cast<off_t>(length)) != 0) return io_failure("cannot cut", path, errno);
  return fd;
}

std::shared_ptr<JoinedRun> make_joined_run(std::vector<int64_t> sizes) {
  auto run = std::make_shared<JoinedRun>();
  run->bytes = std::accumulate(sizes.begin(), sizes.end(), int64_t{0});
  // A fresh hash is right only for zero bytes; with parts present it would give a digest that
  // leaves them out.
  if (sizes.empty()) run->hash.emplace();
  // Moved last, since the lines above still read the sizes.
  run->sizes = std::move(sizes);
  return run;
}

}  // namespace vt::devservice
