/*
 * Keeps file entries by id in a packed form and answers lookups by id and by path. A put runs
 * through pack, which splits the path and numbers the shared texts in SHARED, then through
 * store_locked, which files the result in FILE_INDEX and its hashed path in BY_FOLDED_PATH; reads
 * come back through unpack. One lock guards this state: the public functions take it, and the
 * helpers that touch the state expect it held. The numbers in a Stored mean something only
 * together with the SHARED that gave them, so the containers are cleared together.
 */
#include "desktop/sync/tables/file_index.h"

#include <algorithm>
#include <cstring>
#include <deque>
#include <limits>
#include <memory>
#include <mutex>
#include <string_view>
#include <unordered_map>

#include "desktop/core/settings/utf8.h"
#include "desktop/sync/paths/paths.h"

namespace vt::sync {
namespace {

// Texts that many entries share (the folders files lie in, domains, service folders), kept once.
// They stay until the index is cleared: the folders of one account are few.
class Interned {
 public:
  // Stands for "no text", which differs from the number of an empty text.
  static constexpr std::uint32_t kNone = std::numeric_limits<std::uint32_t>::max();

  // Gives the number of the text, adding it on first sight. Numbers are positions in texts_, so
  // they count up from 0 and hold until clear().
  std::uint32_t id_of(std::string_view text) {
    if (auto found = ids_.find(text); found != ids_.end()) return found->second;
    const auto id = static_cast<std::uint32_t>(texts_.size());
    // The map's keys are views, so they must point into the kept copy and not into the caller's
    // text, which may be gone after the call.
    const std::string& kept = texts_.emplace_back(text);  // a deque: earlier texts never move
    ids_.emplace(kept, id);
    return id;
  }
  // The id must come from id_of since the last clear; the access is unchecked, so kNone must be
  // ruled out first.
  const std::string& text(std::uint32_t id) const { return texts_[id]; }
  void clear() {
    ids_.clear();
    texts_.clear();
  }

 private:
  std::deque<std::string> texts_;
  std::unordered_map<std::string_view, std::uint32_t> ids_;
};

// One entry as the index keeps it: the path split into its folder (shared) and its name, the
// shared texts by number, and the texts of its own in one block.
struct Stored {
  std::uint32_t parent = Interned::kNone;  // kNone: the path has no "/"
  std::uint32_t domain = 0;
  std::uint32_t folder = 0;
  std::uint8_t flags = 0;
  std::int64_t size = 0;
  // The stored name, the name (unless it is the stored name's last part), the change time and
  // the etag (as the bytes its hexadecimal digits spell, when it is such), each after its length.
  std::unique_ptr<char[]> texts;
};

// The bits tell a reader which texts follow in the block and in which form; nothing else marks
// them. kHexEtag is set only along with kEtag.
enum StoredFlags : std::uint8_t { kUpdatedAt = 1, kEtag = 2, kHexEtag = 4, kNameInStoredName = 8 };

// Not recursive: a visitor or predicate that calls a function of this index while it runs would
// lock the mutex a second time on the same thread.
std::mutex FILE_INDEX_LOCK;
std::map<std::int64_t, Stored> FILE_INDEX;
Interned SHARED;                 // under FILE_INDEX_LOCK
bool FILE_INDEX_FILLED = false;  // since the last clear
// The ids of FILE_INDEX by the hash of their lower-cased path (under FILE_INDEX_LOCK). Paths
// that are equal are equal lower-cased too, so one table serves the exact and the case-blind
// lookup; a hash keeps it to a few words an entry in an account of many files.
std::unordered_multimap<std::size_t, std::int64_t> BY_FOLDED_PATH;

// Seven bits a byte, lowest first, with the top bit set on every byte but the last. 300 becomes AC
// 02: the low seven bits 2C with the top bit, then 300 >> 7 = 2. Lengths below 128 take one byte.
void put_varint(std::string& out, std::uint64_t value) {
  while (value >= 0x80) {
    out.push_back(static_cast<char>(value | 0x80));
    value >>= 7;
  }
  out.push_back(static_cast<char>(value));
}

// Reads one length and its text and leaves `at` just past them, so successive calls walk the block
// in the order pack wrote it. AC 02 gives 0x2C + (2 << 7) = 300. The view points into the block
// and lives only as long as it does.
std::string_view get_text(const char*& at) {
  std::uint64_t length = 0;
  for (int shift = 0;; shift += 7) {
    const auto byte = static_cast<unsigned char>(*at++);
    length |= static_cast<std::uint64_t>(byte & 0x7F) << shift;
    if (!(byte & 0x80)) break;
  }
  std::string_view text(at, static_cast<std::size_t>(length));
  at += length;
  return text;
}

// Only texts that unpack can spell again exactly pass. "ABCDEF" would come back in lower case and
// "abc" has half a byte left over, so both are kept as plain text, as is an empty etag.
bool is_lower_hex(std::string_view text) {
  return !text.empty() && text.size() % 2 == 0 &&
         std::all_of(text.begin(), text.end(), [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); });
}

// Holds only for digits that is_lower_hex accepted: '7' gives 7, 'f' gives 15.
int hex_value(char c) { return c <= '9' ? c - '0' : c - 'a' + 10; }

std::string_view last_part(std::string_view stored_name) {
  const std::size_t slash = stored_name.rfind('/');
  return slash == std::string_view::npos ? stored_name : stored_name.substr(slash + 1);
}

// Builds the packed form; needs the lock because it adds texts to SHARED. The order of the texts
// in the block is fixed by name_of and unpack, which read it back by the same flags.
Stored pack(const FileEntry& entry) {
  Stored stored;
  const std::string& path = entry.path.native();
  const std::size_t slash = path.rfind('/');
  std::string_view name = path;
  if (slash != std::string::npos) {
    // "/S/site/img/a.png" gives the folder "/S/site/img" and the name "a.png". For "/x" the folder
    // is an empty text with a number of its own, not kNone, so path_text puts the slash back.
    stored.parent = SHARED.id_of(std::string_view(path).substr(0, slash));
    name.remove_prefix(slash + 1);
  }
  stored.domain = SHARED.id_of(entry.domain);
  stored.folder = SHARED.id_of(entry.folder);
  stored.size = entry.size;
  std::string block;
  put_varint(block, entry.stored_name.size());
  block.append(entry.stored_name);
  // Usually saves writing the name twice: the stored name "double/slash" already ends in the name
  // "slash". A local name "Q_A (7).txt" for "sub/Q?A.txt" has to be written out.
  if (name == last_part(entry.stored_name)) {
    stored.flags |= kNameInStoredName;
  } else {
    put_varint(block, name.size());
    block.append(name);
  }
  // The flag marks presence and the length may be 0, so a present but empty text stays distinct
  // from an absent one.
  if (entry.updated_at) {
    stored.flags |= kUpdatedAt;
    put_varint(block, entry.updated_at->size());
    block.append(*entry.updated_at);
  }
  if (entry.etag) {
    stored.flags |= kEtag;
    const std::string& etag = *entry.etag;
    if (is_lower_hex(etag)) {
      stored.flags |= kHexEtag;
      put_varint(block, etag.size() / 2);
      // Two digits make one byte, so an etag of 32 digits takes 16 bytes; "ab" becomes 10 * 16 +
      // 11 = 171.
      for (std::size_t i = 0; i < etag.size(); i += 2)
        block.push_back(static_cast<char>(hex_value(etag[i]) * 16 + hex_value(etag[i + 1])));
    } else {
      put_varint(block, etag.size());
      block.append(etag);
    }
  }
  // Copied to a block of the exact size, without the string's spare capacity. The total is not
  // kept, since the flags and lengths tell where reading ends.
  stored.texts = std::make_unique<char[]>(block.size());
  std::memcpy(stored.texts.get(), block.data(), block.size());
  return stored;
}

// The view points into the entry's block, so it must not outlive the entry or a replacement of its
// texts.
std::string_view name_of(const Stored& stored) {
  const char* at = stored.texts.get();
  const std::string_view stored_name = get_text(at);
  return (stored.flags & kNameInStoredName) ? last_part(stored_name) : get_text(at);
}

// Joins folder and name again into the text that was put, letter for letter; the path table
// depends on that to find an entry's old key.
std::string path_text(const Stored& stored) {
  const std::string_view name = name_of(stored);
  if (stored.parent == Interned::kNone) return std::string(name);
  const std::string& parent = SHARED.text(stored.parent);
  std::string path;
  path.reserve(parent.size() + 1 + name.size());
  path.append(parent).push_back('/');
  path.append(name);
  return path;
}

// The reverse of pack. Everything is copied out, so the result stays valid after the lock is
// released.
FileEntry unpack(const Stored& stored) {
  FileEntry entry;
  entry.path = path_text(stored);
  entry.domain = SHARED.text(stored.domain);
  entry.folder = SHARED.text(stored.folder);
  const char* at = stored.texts.get();
  entry.stored_name = get_text(at);
  // Steps over the separate name, which path_text has already used, so that `at` stands at the
  // change time.
  if (!(stored.flags & kNameInStoredName)) (void)get_text(at);
  if (stored.flags & kUpdatedAt) entry.updated_at = std::string(get_text(at));
  if (stored.flags & kEtag) {
    const std::string_view etag = get_text(at);
    if (stored.flags & kHexEtag) {
      static constexpr char kDigits[] = "0123456789abcdef";
      std::string text;
      text.reserve(etag.size() * 2);
      // Unsigned, because a byte from 0x80 up would be negative as a signed char and index before
      // kDigits.
      for (unsigned char c : etag) {
        text.push_back(kDigits[c >> 4]);
        text.push_back(kDigits[c & 0xF]);
      }
      entry.etag = std::move(text);
    } else {
      entry.etag = std::string(etag);
    }
  }
  entry.size = stored.size;
  return entry;
}

// Must hash the same way as find_path_locked, which hashes its folded text itself because it needs
// that text again for comparing.
std::size_t folded_key(std::string_view path) { return std::hash<std::string>{}(core::lower_case_full(path)); }

// Takes the id's row out of the path table. The key is computed from the entry's path, so this
// must run while the entry still holds its old path.
void forget_path_locked(std::int64_t id, const Stored& stored) {
  auto [first, last] = BY_FOLDED_PATH.equal_range(folded_key(path_text(stored)));
  for (auto at = first; at != last; ++at) {
    // Case twins and colliding hashes share a key, so the id decides which row goes.
    if (at->second != id) continue;
    BY_FOLDED_PATH.erase(at);
    return;
  }
}

// Every change of FILE_INDEX goes through these two, so that BY_FOLDED_PATH follows it.
void store_locked(std::int64_t id, Stored stored) {
  auto found = FILE_INDEX.find(id);
  if (found != FILE_INDEX.end()) {
    // Before the assignment below, which overwrites the path that leads to the old row.
    forget_path_locked(id, found->second);
    found->second = std::move(stored);
  } else {
    found = FILE_INDEX.emplace(id, std::move(stored)).first;
  }
  BY_FOLDED_PATH.emplace(folded_key(path_text(found->second)), id);
}

// Gives the iterator after the erased entry, so loops can remove while they walk.
std::map<std::int64_t, Stored>::iterator erase_locked(std::map<std::int64_t, Stored>::iterator at) {
  forget_path_locked(at->first, at->second);
  return FILE_INDEX.erase(at);
}

void put_locked(std::int64_t id, const FileEntry& entry) {
  store_locked(id, pack(entry));
  FILE_INDEX_FILLED = true;
}

// The lowest id whose path is `path` letter for letter, else the lowest whose path differs at
// most in letter case.
std::optional<std::int64_t> find_path_locked(const std::filesystem::path& path, bool exact_only) {
  const std::string& wanted = path.native();
  const std::string folded = core::lower_case_full(wanted);
  std::optional<std::int64_t> exact, folded_match;
  auto [first, last] = BY_FOLDED_PATH.equal_range(std::hash<std::string>{}(folded));
  for (auto at = first; at != last; ++at) {
    const std::int64_t id = at->second;
    // An equal hash does not prove an equal path, so the real text is compared.
    const std::string text = path_text(FILE_INDEX.at(id));
    if (text == wanted) {
      // Rows with the same key come in no useful order, so the lowest id is sought by comparing.
      // With "note.txt" under 3 and "Note.txt" under 7, "NOTE.TXT" gives 3 and "Note.txt" gives 7.
      if (!exact || id < *exact) exact = id;
    } else if (!exact_only && (!folded_match || id < *folded_match) && core::lower_case_full(text) == folded) {
      folded_match = id;
    }
  }
  return exact ? exact : folded_match;
}

}  // namespace

void file_index_put(std::int64_t id, FileEntry entry) {
  std::lock_guard lock(FILE_INDEX_LOCK);
  put_locked(id, entry);
}

bool file_index_remove(std::int64_t id) {
  std::lock_guard lock(FILE_INDEX_LOCK);
  auto found = FILE_INDEX.find(id);
  if (found == FILE_INDEX.end()) return false;
  erase_locked(found);
  return true;
}

std::optional<FileEntry> file_index_get(std::int64_t id) {
  std::lock_guard lock(FILE_INDEX_LOCK);
  auto found = FILE_INDEX.find(id);
  if (found == FILE_INDEX.end()) return std::nullopt;
  return unpack(found->second);
}

std::size_t file_index_size() {
  std::lock_guard lock(FILE_INDEX_LOCK);
  return FILE_INDEX.size();
}

std::map<std::int64_t, FileEntry> file_index_copy() {
  std::lock_guard lock(FILE_INDEX_LOCK);
  std::map<std::int64_t, FileEntry> copy;
  // The map is walked in ascending id order, so the end is always the right hint and no insertion
  // has to search.
  for (const auto& [id, stored] : FILE_INDEX) copy.emplace_hint(copy.end(), id, unpack(stored));
  return copy;
}

void file_index_clear() {
  std::lock_guard lock(FILE_INDEX_LOCK);
  FILE_INDEX.clear();
  BY_FOLDED_PATH.clear();
  SHARED.clear();
  FILE_INDEX_FILLED = false;
}

bool file_index_ever_filled() {
  std::lock_guard lock(FILE_INDEX_LOCK);
  return FILE_INDEX_FILLED;
}

void file_index_visit(const std::function<void(std::int64_t id, const FileEntry& entry)>& visit) {
  std::lock_guard lock(FILE_INDEX_LOCK);
  for (const auto& [id, stored] : FILE_INDEX) visit(id, unpack(stored));
}

void file_index_visit_ids(const std::function<void(std::int64_t id)>& visit) {
  std::lock_guard lock(FILE_INDEX_LOCK);
  for (const auto& [id, stored] : FILE_INDEX) visit(id);
}

std::size_t file_index_remove_if(const std::function<bool(const FileEntry& entry)>& pick) {
  std::lock_guard lock(FILE_INDEX_LOCK);
  std::size_t removed = 0;
  for (auto at = FILE_INDEX.begin(); at != FILE_INDEX.end();) {
    if (pick(unpack(at->second))) {
      at = erase_locked(at);
      ++removed;
    } else {
      ++at;
    }
  }
  return removed;
}

std::optional<std::pair<std::int64_t, FileEntry>> file_index_find_by_path(const std::filesystem::path& path) {
  std::lock_guard lock(FILE_INDEX_LOCK);
  auto id = find_path_locked(path, false);
  if (!id) return std::nullopt;
  return std::pair{*id, unpack(FILE_INDEX.at(*id))};
}

std::optional<std::pair<std::int64_t, FileEntry>> file_index_find_exact_path(const std::filesystem::path& path) {
  std::lock_guard lock(FILE_INDEX_LOCK);
  auto id = find_path_locked(path, true);
  if (!id) return std::nullopt;
  return std::pair{*id, unpack(FILE_INDEX.at(*id))};
}

void file_index_set_path(std::int64_t id, const std::filesystem::path& path, std::int64_t size, const Target& target,
                         const std::optional<std::string>& etag) {
  // Done before the index lock is taken: the cache has a lock of its own, and the two are never
  // held together here.
  identity_cache_remove_ci(path);
  std::lock_guard lock(FILE_INDEX_LOCK);
  auto found = FILE_INDEX.find(id);
  if (found == FILE_INDEX.end()) {
    put_locked(id, FileEntry{path, target.d, target.f, target.s, std::nullopt, etag, size});
    return;
  }
  // The texts lie back to back in one block, so a change means unpacking, editing and packing
  // anew. That also carries the change time over, and the old etag when none is given.
  FileEntry entry = unpack(found->second);
  entry.path = path;
  entry.domain = target.d;
  entry.folder = target.f;
  entry.stored_name = target.s;
  entry.size = size;
  if (etag) entry.etag = etag;
  store_locked(id, pack(entry));
}

void file_index_remove_under(const std::filesystem::path& path) {
  std::lock_guard lock(FILE_INDEX_LOCK);
  // Walks the whole index, since the path table hashes full paths and cannot tell what lies below
  // a folder.
  for (auto at = FILE_INDEX.begin(); at != FILE_INDEX.end();) {
    const std::filesystem::path entry_path = path_text(at->second);
    if (paths_equal_ci(entry_path, path) || path_is_under(entry_path, path)) {
      at = erase_locked(at);
    } else {
      ++at;
    }
  }
}

std::vector<std::string> indexed_domains() {
  std::vector<std::string> names;
  {
    std::lock_guard lock(FILE_INDEX_LOCK);
    // Read from the entries and not from SHARED, which also holds folders and texts that no entry
    // uses any more.
    for (const auto& [id, stored] : FILE_INDEX) names.push_back(SHARED.text(stored.domain));
  }
  // std::string compares as unsigned bytes through char_traits, so a shorter prefix comes first.
  std::sort(names.begin(), names.end());
  // unique drops only neighbouring duplicates, so it relies on the sort before it.
  names.erase(std::unique(names.begin(), names.end()), names.end());
  return names;
}

}  // namespace vt::sync
