// The change journal as the sync feed reads it. Every change of a file gives the file a new,
// higher journal position, so a reader that remembers the last position it saw gets each file
// changed since then once, in its latest state; deleted files stay in the journal as such.
#include <charconv>

#include "devservice/file_store.h"

namespace vt::devservice {
namespace {

constexpr std::string_view kCursorPrefix = "c1-";

}  // namespace

ChangesPage FileStore::changes(const std::string& account, std::optional<uint64_t> after, size_t limit) {
  std::lock_guard lock(mutex_);
  sweep_locked();
  ChangesPage page;
  const auto& journal = accounts_[account].by_seq;
  auto it = after ? journal.upper_bound(*after) : journal.begin();
  uint64_t last = after.value_or(0);
  for (; it != journal.end() && page.records.size() < limit; ++it) {
    last = it->first;
    const FileRecord& file = files_.at(it->second);
    // A full listing names the files there are; deletions matter only to a reader with a past.
    if (!after && file.state != FileState::Live) continue;
    FileRecord copy = file;
    copy.versions.clear();
    page.records.push_back(std::move(copy));
  }
  page.has_more = it != journal.end();
  page.next = page.has_more ? last : seq_;
  return page;
}

std::string FileStore::encode_cursor(uint64_t seq) const {
  char digits[24];
  auto end = std::to_chars(digits, digits + sizeof digits, seq, 16).ptr;
  return std::string(kCursorPrefix) + epoch_ + "-" + std::string(digits, end);
}

std::optional<uint64_t> FileStore::decode_cursor(const std::string& cursor) const {
  // A cursor of another store (its state folder was replaced) is refused, not misread.
  const std::string head = std::string(kCursorPrefix) + epoch_ + "-";
  if (cursor.size() <= head.size() || cursor.compare(0, head.size(), head) != 0) return std::nullopt;
  uint64_t seq = 0;
  const char* first = cursor.data() + head.size();
  const char* last = cursor.data() + cursor.size();
  auto [end, error] = std::from_chars(first, last, seq, 16);
  if (error != std::errc() || end != last) return std::nullopt;
  std::lock_guard lock(mutex_);
  if (seq > seq_) return std::nullopt;
  return seq;
}

}  // namespace vt::devservice
