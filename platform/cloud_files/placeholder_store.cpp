#include "platform/cloud_files/placeholder_store.h"

#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>

#include "platform/cloud_files/cf_errors.h"

namespace vt::platform {
namespace {

using nlohmann::json;

// The journal is folded into the snapshot once it holds this many lines more than records.
constexpr std::size_t kJournalSlack = 4096;

std::string to_hex(const std::string& bytes) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string out;
  out.reserve(bytes.size() * 2);
  for (unsigned char c : bytes) {
    out.push_back(kDigits[c >> 4]);
    out.push_back(kDigits[c & 0xF]);
  }
  return out;
}

bool from_hex(const std::string& hex, std::string& out) {
  if (hex.size() % 2) return false;
  auto value = [](char c) -> int {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    return -1;
  };
  out.clear();
  for (std::size_t i = 0; i < hex.size(); i += 2) {
    int hi = value(hex[i]), lo = value(hex[i + 1]);
    if (hi < 0 || lo < 0) return false;
    out.push_back(static_cast<char>(hi * 16 + lo));
  }
  return true;
}

json to_json(const PlaceholderRecord& r) {
  json j{{"dir", r.is_directory},      {"identity", to_hex(r.identity)}, {"in_sync", r.in_sync},
         {"pin", r.pin_state},         {"hydrated", r.hydrated},         {"attributes", r.attributes},
         {"created", r.creation_time}, {"size", r.base_size},            {"mtime_ns", r.base_mtime_ns},
         {"ctime_ns", r.base_ctime_ns}, {"inode", r.base_inode},         {"blocks", r.base_blocks},
         {"mode", r.mode},             {"version", r.content_version},   {"etag", r.base_etag},
         {"differs", r.service_copy_differs}};
  if (!r.racy_digest.empty()) j["racy"] = to_hex(r.racy_digest);
  if (r.last_used) j["used"] = r.last_used;
  return j;
}

bool from_json(const json& j, PlaceholderRecord& r) {
  if (!j.is_object()) return false;
  try {
    r.is_directory = j.at("dir").get<bool>();
    if (!from_hex(j.at("identity").get<std::string>(), r.identity)) return false;
    r.in_sync = j.at("in_sync").get<bool>();
    r.pin_state = static_cast<CF_PIN_STATE>(j.at("pin").get<std::uint32_t>());
    r.hydrated = j.at("hydrated").get<bool>();
    r.attributes = j.at("attributes").get<std::uint32_t>();
    r.creation_time = j.at("created").get<std::int64_t>();
    r.base_size = j.at("size").get<std::int64_t>();
    r.base_mtime_ns = j.at("mtime_ns").get<std::int64_t>();
    r.base_inode = j.at("inode").get<std::uint64_t>();
    // Stores written before these fields existed read with their defaults.
    r.base_ctime_ns = j.value("ctime_ns", std::int64_t{0});
    r.base_blocks = j.value("blocks", std::int64_t{0});
    r.mode = j.value("mode", std::uint32_t{0644});
    r.content_version = j.value("version", std::uint64_t{1});
    r.base_etag = j.value("etag", std::string());
    r.service_copy_differs = j.value("differs", false);
    r.last_used = j.value("used", std::int64_t{0});
    if (!from_hex(j.value("racy", std::string()), r.racy_digest)) return false;
  } catch (const json::exception&) {
    return false;
  }
  return true;
}

bool is_in_tree(const std::string& key, const std::string& top) {
  return key == top || (key.size() > top.size() && key.compare(0, top.size(), top) == 0 && key[top.size()] == '/');
}

Failure io_failure(int error) { return win32_failure(win32_from_errno(error)); }

using RecordMap = std::map<std::string, PlaceholderRecord>;

void apply_erase(RecordMap& records, const std::string& key) {
  std::erase_if(records, [&](const auto& item) { return is_in_tree(item.first, key); });
}

void apply_move(RecordMap& records, const std::string& from, const std::string& to) {
  RecordMap moved;
  for (auto it = records.begin(); it != records.end();) {
    if (is_in_tree(it->first, from)) {
      moved[to + it->first.substr(from.size())] = it->second;
      it = records.erase(it);
    } else {
      ++it;
    }
  }
  apply_erase(records, to);
  for (auto& [key, record] : moved) records[key] = record;
}

Status write_all(int fd, const std::string& data) {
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

// The journal file of one generation: replaced whole when the snapshot is rewritten, kept alive
// by a flush that is still syncing it.
struct PlaceholderStore::Journal {
  int fd = -1;
  std::mutex sync_mutex;  // one disk sync at a time; later callers find their lines covered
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

Status PlaceholderStore::load() {
  const auto snapshot_path = with_suffix(base_, ".json");
  if (std::ifstream in{snapshot_path, std::ios::binary}) {
    json doc = json::parse(in, nullptr, false);
    if (doc.is_discarded() || !doc.is_object() || !doc.contains("items") || !doc["items"].is_object())
      return win32_failure(ERROR_CLOUD_FILE_METADATA_CORRUPT);
    for (const auto& [key, value] : doc["items"].items()) {
      PlaceholderRecord record;
      if (!from_json(value, record)) return win32_failure(ERROR_CLOUD_FILE_METADATA_CORRUPT);
      records_[key] = record;
    }
  }
  // Replay the journal. A line that does not read is the torn end of an interrupted append:
  // everything before it was written whole, nothing after it can exist.
  if (std::ifstream in{with_suffix(base_, ".journal"), std::ios::binary}) {
    std::string line;
    while (std::getline(in, line)) {
      json entry = json::parse(line, nullptr, false);
      if (entry.is_discarded() || !entry.is_object()) break;
      const std::string op = entry.value("op", "");
      if (op == "put") {
        PlaceholderRecord record;
        if (!entry.contains("rec") || !from_json(entry["rec"], record)) break;
        records_[entry.value("key", "")] = record;
      } else if (op == "erase") {
        apply_erase(records_, entry.value("key", ""));
      } else if (op == "move") {
        apply_move(records_, entry.value("from", ""), entry.value("to", ""));
      } else {
        break;
      }
    }
  }
  return compact();
}

Status PlaceholderStore::compact() {
  json items = json::object();
  for (const auto& [key, record] : records_) items[key] = to_json(record);
  const std::string text = json{{"version", 1}, {"items", items}}.dump();

  const auto snapshot_path = with_suffix(base_, ".json");
  const auto temp_path = with_suffix(base_, ".json.tmp");
  int fd = ::open(temp_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (fd < 0) return io_failure(errno);
  Status written = write_all(fd, text);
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

Status PlaceholderStore::append(const std::string& line) {
  std::shared_ptr<Journal> journal;
  {
    std::lock_guard lock(journal_mutex_);
    journal = journal_;
  }
  if (!journal) return win32_failure(ERROR_CLOUD_FILE_METADATA_CORRUPT);
  if (auto written = write_all(journal->fd, line + "\n"); !written) return written;
  journal->appended.fetch_add(1);
  ++journal_lines_;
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

const PlaceholderRecord* PlaceholderStore::find(const std::string& key) const {
  auto it = records_.find(key);
  return it == records_.end() ? nullptr : &it->second;
}

Status PlaceholderStore::put(const std::string& key, const PlaceholderRecord& record) {
  if (auto appended = append(json{{"op", "put"}, {"key", key}, {"rec", to_json(record)}}.dump()); !appended)
    return appended;
  records_[key] = record;
  // Folded only once the change is in the records, or the snapshot would miss it and the
  // emptied journal with it.
  if (journal_lines_ > records_.size() + kJournalSlack) return compact();
  return ok();
}

Status PlaceholderStore::erase_tree(const std::string& key) {
  if (keys_in_tree(key).empty()) return ok();
  if (auto appended = append(json{{"op", "erase"}, {"key", key}}.dump()); !appended) return appended;
  apply_erase(records_, key);
  if (journal_lines_ > records_.size() + kJournalSlack) return compact();
  return ok();
}

Status PlaceholderStore::move_tree(const std::string& from, const std::string& to) {
  if (from == to) return ok();
  if (auto appended = append(json{{"op", "move"}, {"from", from}, {"to", to}}.dump()); !appended) return appended;
  apply_move(records_, from, to);
  if (journal_lines_ > records_.size() + kJournalSlack) return compact();
  return ok();
}

std::vector<std::string> PlaceholderStore::keys_in_tree(const std::string& key) const {
  std::vector<std::string> keys;
  if (key.empty()) {
    for (const auto& item : records_) keys.push_back(item.first);
    return keys;
  }
  for (auto it = records_.lower_bound(key); it != records_.end(); ++it) {
    if (!is_in_tree(it->first, key)) {
      // Keys such as "a b" sort between "a" and "a/..."; keep looking while the prefix matches.
      if (it->first.compare(0, key.size(), key) != 0) break;
      continue;
    }
    keys.push_back(it->first);
  }
  return keys;
}

}  // namespace vt::platform
