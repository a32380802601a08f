// The parts of an upload session that arrived in order (1..k): kept one after another in the
// session folder's "joined" file as they arrive, their sizes in "joined.parts", and the SHA-256
// of those bytes carried along in memory, so that completing the session reads and copies
// nothing. One writer at a time works on the joined file: it claims the run, works without the
// lock (which guards the fields for one short step only) and gives the run back.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

#include "base/result.h"
#include "devservice/content_store.h"
#include "devservice/sha256.h"

namespace vt::devservice {

inline constexpr uint32_t kMaxJoinedParts = 10000;
inline constexpr int64_t kMaxJoinedPartBytes = 16LL * 1024 * 1024;

struct JoinedRun {
  std::mutex mutex;
  std::condition_variable given_back;
  bool claimed = false;
  std::vector<int64_t> sizes;
  int64_t bytes = 0;
  std::optional<Sha256> hash;         // none after a restart: the completion reads the file once
  std::optional<Sha256> before_last;  // of the bytes before the last part, for a last part sent again
};

// A run of the parts of those sizes (none: a new session), its digest known only when empty.
std::shared_ptr<JoinedRun> make_joined_run(std::vector<int64_t> sizes);

// Waits until nobody else works on the joined file, then holds it.
void claim(JoinedRun& run);
// Holds it when nobody else does.
bool try_claim(JoinedRun& run);
void give_back(JoinedRun& run);
// Gives a claimed run back on every way out.
struct Claimed {
  JoinedRun& run;
  ~Claimed() { give_back(run); }
};
std::vector<int64_t> sizes_of(JoinedRun& run);

std::filesystem::path joined_file(const std::filesystem::path& dir);
// The joined parts a session folder describes; none when the description is missing or does
// not fit the joined file (its parts are then asked for again).
std::vector<int64_t> read_joined_sizes(const std::filesystem::path& dir);
Status write_joined_sizes(const std::filesystem::path& dir, const std::vector<int64_t>& sizes);
// The joined file, open for reading and writing and cut to `length` (bytes past it belong to a
// part that never finished). A joined file that still shares its bytes with a stored content
// is copied first, so that writing it never changes a stored file.
Result<UniqueFd> open_joined(const std::filesystem::path& dir, int64_t length);

Status write_at(int fd, const char* data, size_t size, int64_t offset, const std::filesystem::path& path);
// Copies `length` bytes from `in` at `from` to `out` at `to` (no copy when `out` is -1), adding
// them to `hash` when one is given.
Status copy_range(int in, int64_t from, int out, int64_t to, int64_t length, Sha256* hash,
                  const std::filesystem::path& path);

}  // namespace vt::devservice
