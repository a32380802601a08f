#include "platform/cloud_files/placeholder_store.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <charconv>
#include <cstring>
#include <fstream>
#include <nlohmann/json.hpp>

#include "platform/cloud_files/cf_errors.h"
#include "platform/cloud_files/placeholder_lines.h"

namespace vt::platform {
namespace {

using nlohmann::json;
using namespace store_lines;

// The journal is folded into the snapshot once it holds this many lines more than twice the
// records: a fold costs as much as the records, so it is paid for by as many lines, and a
// listing that creates every record once never folds in the middle.
constexpr std::size_t kJournalSlack = 4096;
// The snapshot is written in pieces of about this size, so a large store needs no copy of
// itself in memory.
constexpr std::size_t kSnapshotChunk = 1 << 20;
constexpr std::string_view kSnapshotHeader = R"({"version":2})";

bool is_in_tree(std::string_view key, std::string_view top) {
  return key == top || (key.size() > top.size() && key.starts_with(top) && key[top.size()] == '/');
}

// "a/b/c" -> {"a/b", "c"}; "c" -> {"", "c"}.
std::pair<std::string_view, std::string_view> split_key(std::string_view key) {
  const std::size_t slash = key.rfind('/');
  if (slash == std::string_view::npos) return {std::string_view(), key};
  return {key.substr(0, slash), key.substr(slash + 1)};
}

std::string join_key(std::string_view folder, std::string_view name) {
  std::string key;
  key.reserve(folder.size() + 1 + name.size());
  if (!folder.empty()) key.append(folder).push_back('/');
  key.append(name);
  return key;
}

Failure io_failure(int error) { return win32_failure(win32_from_errno(error)); }

Status write_all(int fd, std::string_view data) {
  std::size_t done = 0;
  while (done < data.size()) {
    ssize_t n = ::write(fd, data.data() + done, data.size() - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      return io_failure(errno);
    }
    done += static_cast<std::size_t>(n);
  }
  return ok();
}

std::filesystem::path with_suffix(const std::filesystem::path& base, const char* suffix) {
  return std::filesystem::path(base.string() + suffix);
}

}  // namespace

// ---- Records in memory ----------------------------------------------------------------------

namespace {

enum PackedFlags : std::uint8_t { kLastUsed = 16, kHexEtag = 32 };

void put_varint(std::string& out, std::uint64_t value) {
  while (value >= 0x80) {
    out.push_back(static_cast<char>(value | 0x80));
    value >>= 7;
  }
  out.push_back(static_cast<char>(value));
}

std::uint64_t get_varint(const char*& at) {
  std::uint64_t value = 0;
  for (int shift = 0;; shift += 7) {
    const auto byte = static_cast<unsigned char>(*at++);
    value |= static_cast<std::uint64_t>(byte & 0x7F) << shift;
    if (!(byte & 0x80)) return value;
  }
}

std::string_view get_text(const char*& at) {
  const auto length = static_cast<std::size_t>(get_varint(at));
  std::string_view text(at, length);
  at += length;
  return text;
}

bool is_lower_hex(std::string_view text) {
  return !text.empty() && text.size() % 2 == 0 &&
         std::all_of(text.begin(), text.end(), [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); });
}

}  // namespace

PlaceholderStore::Packed::Packed(std::string_view name, const PlaceholderRecord& r, const std::string& reference)
    : creation_time_(r.creation_time),
      base_size_(r.base_size),
      base_mtime_ns_(r.base_mtime_ns),
      base_ctime_ns_(r.base_ctime_ns),
      base_blocks_(r.base_blocks),
      base_inode_(r.base_inode),
      content_version_(r.content_version),
      attributes_(r.attributes),
      mode_(static_cast<std::uint16_t>(r.mode)),
      flags_(static_cast<std::uint8_t>((r.is_directory ? kDirectory : 0) | (r.in_sync ? kInSync : 0) |
                                       (r.hydrated ? kHydrated : 0) | (r.service_copy_differs ? kCopyDiffers : 0))),
      pin_state_(static_cast<std::uint8_t>(r.pin_state)) {
  std::string block;
  put_varint(block, name.size());
  block.append(name);
  std::size_t shared = 0;
  while (shared < reference.size() && shared < r.identity.size() && reference[shared] == r.identity[shared]) ++shared;
  put_varint(block, shared);
  put_varint(block, r.identity.size() - shared);
  block.append(r.identity, shared);
  if (is_lower_hex(r.base_etag)) {
    flags_ |= kHexEtag;
    std::string bytes;
    from_hex(r.base_etag, bytes);
    put_varint(block, bytes.size());
    block.append(bytes);
  } else {
    put_varint(block, r.base_etag.size());
    block.append(r.base_etag);
  }
  put_varint(block, r.racy_digest.size());
  block.append(r.racy_digest);
  if (r.last_used) {
    flags_ |= kLastUsed;
    block.append(reinterpret_cast<const char*>(&r.last_used), sizeof r.last_used);
  }
  texts_ = std::make_unique<char[]>(block.size());
  std::memcpy(texts_.get(), block.data(), block.size());
}

std::string_view PlaceholderStore::Packed::name() const {
  const char* at = texts_.get();
  return get_text(at);
}

PlaceholderRecord PlaceholderStore::Packed::unpack(const std::string& reference) const {
  PlaceholderRecord r;
  r.is_directory = flags_ & kDirectory;
  r.in_sync = flags_ & kInSync;
  r.hydrated = flags_ & kHydrated;
  r.service_copy_differs = flags_ & kCopyDiffers;
  r.pin_state = static_cast<CF_PIN_STATE>(pin_state_);
  r.attributes = attributes_;
  r.creation_time = creation_time_;
  r.base_size = base_size_;
  r.base_mtime_ns = base_mtime_ns_;
  r.base_ctime_ns = base_ctime_ns_;
  r.base_inode = base_inode_;
  r.base_blocks = base_blocks_;
  r.mode = mode_;
  r.content_version = content_version_;
  const char* at = texts_.get();
  (void)get_text(at);  // the name
  const auto shared = static_cast<std::size_t>(get_varint(at));
  r.identity.assign(reference, 0, shared);
  r.identity.append(get_text(at));
  const std::string_view etag = get_text(at);
  if (flags_ & kHexEtag) {
    append_hex(r.base_etag, etag);
  } else {
    r.base_etag.assign(etag);
  }
  r.racy_digest.assign(get_text(at));
  if (flags_ & kLastUsed) std::memcpy(&r.last_used, at, sizeof r.last_used);
  return r;
}

std::optional<PlaceholderRecord> PlaceholderStore::find(std::string_view key) const {
  const auto [folder_key, name] = split_key(key);
  auto folder = folders_.find(folder_key);
  if (folder == folders_.end()) return std::nullopt;
  auto found = folder->second.records.find(name);
  if (found == folder->second.records.end()) return std::nullopt;
  return found->unpack(folder->second.reference);
}

bool PlaceholderStore::contains(std::string_view key) const {
  const auto [folder_key, name] = split_key(key);
  auto folder = folders_.find(folder_key);
  return folder != folders_.end() && folder->second.records.contains(name);
}

void PlaceholderStore::set(std::string_view key, const PlaceholderRecord& record) {
  const auto [folder_key, name] = split_key(key);
  auto folder = folders_.find(folder_key);
  if (folder == folders_.end()) folder = folders_.emplace(std::string(folder_key), Folder()).first;
  Folder& place = folder->second;
  // Records already packed depend on the reference: it is chosen once, by the first identity.
  if (place.reference.empty()) place.reference = record.identity;
  auto hint = place.records.end();
  if (auto found = place.records.find(name); found != place.records.end()) {
    hint = place.records.erase(found);
  } else {
    ++count_;
  }
  place.records.emplace_hint(hint, name, record, place.reference);
}

void PlaceholderStore::erase(std::string_view key) {
  const auto [folder_key, name] = split_key(key);
  auto folder = folders_.find(folder_key);
  if (folder == folders_.end()) return;
  if (auto found = folder->second.records.find(name); found != folder->second.records.end()) {
    folder->second.records.erase(found);
    --count_;
  }
  if (folder->second.records.empty()) folders_.erase(folder);
}

// Every record below `key` (not the record of `key` itself).
void PlaceholderStore::erase_below(std::string_view key) {
  if (key.empty()) return;
  // Folder keys such as "a b" sort between "a" and "a/..."; keep looking while the prefix matches.
  for (auto it = folders_.lower_bound(key); it != folders_.end() && it->first.starts_with(key);) {
    if (is_in_tree(it->first, key)) {
      count_ -= it->second.records.size();
      it = folders_.erase(it);
    } else {
      ++it;
    }
  }
}

void PlaceholderStore::move(const std::string& from, const std::string& to) {
  if (from.empty()) return;
  std::vector<std::pair<std::string, PlaceholderRecord>> moved;
  if (auto own = find(from)) moved.emplace_back(to, std::move(*own));
  for (auto it = folders_.lower_bound(from); it != folders_.end() && it->first.starts_with(from); ++it) {
    if (!is_in_tree(it->first, from)) continue;
    const std::string folder = to + it->first.substr(from.size());
    for (const auto& packed : it->second.records)
      moved.emplace_back(join_key(folder, packed.name()), packed.unpack(it->second.reference));
  }
  erase(from);
  erase_below(from);
  erase(to);
  erase_below(to);
  for (const auto& [key, record] : moved) set(key, record);
}

// ---- The files ------------------------------------------------------------------------------

// The journal file of one generation: replaced whole when the snapshot is rewritten, kept alive
// by a flush that is still syncing it.
struct PlaceholderStore::Journal {
  int fd = -1;
  std::uint64_t size = 0;  // bytes of whole lines; written under the caller's lock
  bool broken = false;     // a failed append could not be cut back off
  std::mutex sync_mutex;   // one disk sync at a time; later callers find their lines covered
  std::atomic<std::uint64_t> appended{0};
  std::atomic<std::uint64_t> synced{0};
  ~Journal() {
    if (fd >= 0) ::close(fd);
  }
};

PlaceholderStore::PlaceholderStore(std::filesystem::path base) : base_(std::move(base)) {}

PlaceholderStore::~PlaceholderStore() = default;

Result<std::unique_ptr<PlaceholderStore>> PlaceholderStore::open(const std::filesystem::path& base) {
  std::error_code ec;
  std::filesystem::create_directories(base.parent_path(), ec);
  if (ec) return io_failure(ec.value());
  std::unique_ptr<PlaceholderStore> store(new PlaceholderStore(base));
  if (auto loaded = store->load(); !loaded) return loaded.error();
  return store;
}

// Applies the lines of `in`. Strict (a snapshot, written whole): a line that does not read makes
// the store corrupt. Otherwise (the journal) it is the torn end of an interrupted append:
// everything before it was written whole, nothing after it can exist.
Status PlaceholderStore::replay(std::istream& in, bool strict) {
  const auto stop = [&] { return strict ? Status(win32_failure(ERROR_CLOUD_FILE_METADATA_CORRUPT)) : ok(); };
  std::string line;
  while (std::getline(in, line)) {
    json entry = json::parse(line, nullptr, false);
    if (entry.is_discarded() || !entry.is_object()) return stop();
    auto op = entry.find("op");
    if (op == entry.end() || !op->is_string()) return stop();
    const auto& name = op->get_ref<const std::string&>();
    std::string key, to;
    if (name == "put") {
      PlaceholderRecord record;
      auto rec = entry.find("rec");
      if (!read_key(entry, "key", key) || key.empty() || rec == entry.end() || !read_record(*rec, record)) return stop();
      set(key, record);
    } else if (name == "erase" && read_key(entry, "key", key)) {
      erase(key);
      erase_below(key);
    } else if (name == "move" && read_key(entry, "from", key) && read_key(entry, "to", to)) {
      move(key, to);
    } else {
      return stop();
    }
  }
  return ok();
}

Result<std::unique_ptr<PlaceholderStore>> PlaceholderStore::open_read_only(const std::filesystem::path& base) {
  std::unique_ptr<PlaceholderStore> store(new PlaceholderStore(base));
  if (auto loaded = store->load(false); !loaded) return loaded.error();
  return store;
}

Status PlaceholderStore::load(bool fold) {
  const auto snapshot_path = with_suffix(base_, ".json");
  if (std::ifstream in{snapshot_path, std::ios::binary}) {
    std::string first;
    std::getline(in, first);
    if (first == kSnapshotHeader) {
      if (auto read = replay(in, true); !read) return read;
    } else {
      // The older form: one object holding every record.
      in.clear();
      in.seekg(0);
      json doc = json::parse(in, nullptr, false);
      if (doc.is_discarded() || !doc.is_object() || !doc.contains("items") || !doc["items"].is_object())
        return win32_failure(ERROR_CLOUD_FILE_METADATA_CORRUPT);
      for (const auto& [key, value] : doc["items"].items()) {
        PlaceholderRecord record;
        if (key.empty() || !read_record(value, record)) return win32_failure(ERROR_CLOUD_FILE_METADATA_CORRUPT);
        set(key, record);
      }
    }
  }
  if (std::ifstream in{with_suffix(base_, ".journal"), std::ios::binary}) (void)replay(in, false);
  if (!fold) return ok();  // no journal is open: every change fails
  return compact();
}

Status PlaceholderStore::compact() {
  const auto snapshot_path = with_suffix(base_, ".json");
  const auto temp_path = with_suffix(base_, ".json.tmp");
  int fd = ::open(temp_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (fd < 0) return io_failure(errno);
  std::string text(kSnapshotHeader);
  text.push_back('\n');
  Status written = ok();
  for (const auto& [folder_key, folder] : folders_) {
    for (const auto& packed : folder.records) {
      append_put_line(text, join_key(folder_key, packed.name()), packed.unpack(folder.reference));
      if (text.size() >= kSnapshotChunk) {
        written = write_all(fd, text);
        text.clear();
        if (!written) break;
      }
    }
    if (!written) break;
  }
  if (written) written = write_all(fd, text);
  if (written && ::fsync(fd) != 0) written = io_failure(errno);
  ::close(fd);
  if (!written) return written;
  if (::rename(temp_path.c_str(), snapshot_path.c_str()) != 0) return io_failure(errno);
  if (int dir = ::open(base_.parent_path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC); dir >= 0) {
    ::fsync(dir);
    ::close(dir);
  }

  // Only once the snapshot holds everything may the journal start empty.
  auto journal = std::make_shared<Journal>();
  journal->fd = ::open(with_suffix(base_, ".journal").c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_APPEND | O_CLOEXEC, 0600);
  const int error = errno;
  {
    std::lock_guard lock(journal_mutex_);
    journal_ = journal->fd >= 0 ? journal : nullptr;
  }
  if (journal->fd < 0) return io_failure(error);
  journal_lines_ = 0;
  return ok();
}

// Appends `count` whole lines. A write that fails part-way is cut back off, so the journal ends
// with a whole line and later appends stay readable.
Status PlaceholderStore::append(const std::string& lines, std::size_t count) {
  std::shared_ptr<Journal> journal;
  {
    std::lock_guard lock(journal_mutex_);
    journal = journal_;
  }
  if (!journal || journal->broken) return win32_failure(ERROR_CLOUD_FILE_METADATA_CORRUPT);
  if (auto written = write_all(journal->fd, lines); !written) {
    if (::ftruncate(journal->fd, static_cast<off_t>(journal->size)) != 0) journal->broken = true;
    return written;
  }
  journal->size += lines.size();
  journal->appended.fetch_add(count);
  journal_lines_ += count;
  return ok();
}

Status PlaceholderStore::flush() {
  std::shared_ptr<Journal> journal;
  {
    std::lock_guard lock(journal_mutex_);
    journal = journal_;
  }
  if (!journal) return ok();
  std::lock_guard sync(journal->sync_mutex);
  // Every line counted here was written before the sync starts, so the sync covers it.
  const std::uint64_t covered = journal->appended.load();
  if (journal->synced.load() >= covered) return ok();
  if (::fdatasync(journal->fd) != 0) return io_failure(errno);
  journal->synced.store(covered);
  return ok();
}

bool PlaceholderStore::dirty() const {
  std::lock_guard lock(journal_mutex_);
  return journal_ && journal_->synced.load() < journal_->appended.load();
}

// The change is in memory only once its line is in the journal, and then it stands: a fold that
// fails afterwards leaves the snapshot and the journal as they were (the journal holds the
// change), and a later change tries again.
void PlaceholderStore::fold_if_due() {
  if (journal_lines_ > 2 * count_ + kJournalSlack) (void)compact();
}

Status PlaceholderStore::put(const std::string& key, const PlaceholderRecord& record) {
  std::pair<std::string, PlaceholderRecord> one{key, record};
  return put_all({&one, 1});
}

Status PlaceholderStore::put_all(std::span<const std::pair<std::string, PlaceholderRecord>> records) {
  if (records.empty()) return ok();
  std::string lines;
  for (const auto& [key, record] : records) append_put_line(lines, key, record);
  if (auto appended = append(lines, records.size()); !appended) return appended;
  for (const auto& [key, record] : records) set(key, record);
  fold_if_due();
  return ok();
}

Status PlaceholderStore::erase_tree(const std::string& key) {
  if (keys_in_tree(key).empty()) return ok();
  std::string line = R"({"op":"erase")";
  append_key(line, "key", key);
  line += "}\n";
  if (auto appended = append(line, 1); !appended) return appended;
  erase(key);
  erase_below(key);
  fold_if_due();
  return ok();
}

Status PlaceholderStore::move_tree(const std::string& from, const std::string& to) {
  if (from == to) return ok();
  std::string line = R"({"op":"move")";
  append_key(line, "from", from);
  append_key(line, "to", to);
  line += "}\n";
  if (auto appended = append(line, 1); !appended) return appended;
  move(from, to);
  fold_if_due();
  return ok();
}

std::vector<std::string> PlaceholderStore::keys_in_tree(const std::string& key) const {
  std::vector<std::string> keys;
  if (!key.empty() && contains(key)) keys.push_back(key);
  for (auto it = folders_.lower_bound(key); it != folders_.end() && it->first.starts_with(key); ++it) {
    if (!key.empty() && !is_in_tree(it->first, key)) continue;
    for (const auto& packed : it->second.records) keys.push_back(join_key(it->first, packed.name()));
  }
  std::sort(keys.begin(), keys.end());
  return keys;
}

}  // namespace vt::platform
