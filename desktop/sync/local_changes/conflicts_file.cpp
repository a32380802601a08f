/*
 * Holds the open conflicts as one in-memory list for the whole process and mirrors each change to
 * a JSON file. with_conflicts is the way in: under CONFLICTS_LOCK it loads the list on first use,
 * hands it to the caller, and writes the file if the list's text came out different. Loading
 * passes through read_file and read_conflicts, and content refused by either is renamed aside. The
 * path follows the account active at that moment, so after an account switch forget_conflicts has
 * to run before the next change.
 */
#include "desktop/sync/local_changes/conflicts_file.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <fstream>
#include <mutex>
#include <sstream>
#include <system_error>

#include <nlohmann/json.hpp>

#include "desktop/core/i18n/i18n.h"
#include "desktop/core/lib/launch/launch_state.h"
#include "desktop/core/log/log.h"
#include "desktop/core/settings/accounts.h"
#include "desktop/core/settings/utf8.h"
#include "desktop/sync/paths/paths.h"
#include "desktop/sync/tables/json_records.h"
#include "platform/cloud_files/cloud_files.h"

namespace vt::sync {
namespace {

using json_records::Field;
using json_records::Reader;

std::mutex CONFLICTS_LOCK;
std::optional<ConflictList> CONFLICTS;  // none: not loaded
// The largest id loaded or handed out in this process (see next_conflict_id).
std::atomic<std::uint64_t> HIGHEST_CONFLICT_ID{0};

// A minus sign is let through to read_number so that -1 is refused as a wrong number, while text
// such as "1" in quotes is refused as a wrong type. 1.5 fails on its kind too.
bool read_u64(Reader& reader, std::uint64_t& out) {
  auto c = reader.peek();
  if (!c || (*c != '-' && (*c < '0' || *c > '9'))) return json_records::reject_value(reader, "u64");
  core::settings_json::Number number;
  if (!reader.read_number(number)) return false;
  if (number.kind != core::settings_json::Number::Kind::Unsigned) return reader.fail("invalid value, expected u64");
  out = number.unsigned_value;
  return true;
}

bool read_path(Reader& reader, std::filesystem::path& out) {
  std::string text;
  if (!json_records::read_text(reader, text)) return false;
  out = std::filesystem::path(text);
  return true;
}

// The order here does not bind the file; the order of keys written is set in write_conflicts. A
// new field needs an entry in both, and in storable as well if it holds text.
constexpr Field<ConflictRec> kConflictFields[] = {
    {"id", true, [](Reader& r, ConflictRec& v) { return read_u64(r, v.id); }},
    {"path", true, [](Reader& r, ConflictRec& v) { return read_path(r, v.path); }},
    {"copy", true, [](Reader& r, ConflictRec& v) { return read_path(r, v.copy); }},
    {"time", true, [](Reader& r, ConflictRec& v) { return json_records::read_text(r, v.time); }},
    {"gone", true, [](Reader& r, ConflictRec& v) { return json_records::read_bool(r, v.gone); }},
};

// Text counts as UTF-8 when core::valid_utf8 gives it back unchanged.
bool is_utf8(const std::string& text) { return core::valid_utf8(text) == text; }

// nlohmann's dump() throws on a string that is not UTF-8, so every text member has to pass here
// before it is put into JSON.
bool storable(const ConflictRec& rec) {
  return is_utf8(rec.path.string()) && is_utf8(rec.copy.string()) && is_utf8(rec.time);
}

// The text the file would hold. A record whose paths are not UTF-8 cannot be written as JSON
// text; it stays in memory only, and the others still reach the file.
std::string file_text(const ConflictList& list) {
  // write_conflicts refuses a whole list for one such record, hence the filtering first.
  ConflictList kept;
  std::copy_if(list.begin(), list.end(), std::back_inserter(kept), storable);
  auto text = write_conflicts(kept);
  return text ? *text : std::string("[]");
}

// Read says only that the bytes were obtained; load_list still has to parse them, and text that
// does not parse ends up the same way as Damaged.
enum class Loaded { Missing, Read, Damaged };

struct FileContent {
  Loaded state = Loaded::Missing;
  std::string text;
};

FileContent read_file(const std::filesystem::path& path) {
  std::error_code error;
  const auto size = std::filesystem::file_size(path, error);
  if (error) return {};
  // Checked before reading, so an oversized file is never pulled into memory. A file of exactly
  // 8388608 bytes is still read.
  if (size > kMaxConflictsFileBytes) return {Loaded::Damaged, {}};
  std::ifstream in(path, std::ios::binary);
  if (!in) return {};
  std::ostringstream buffer;
  buffer << in.rdbuf();
  if (in.bad()) return {};
  return {Loaded::Read, buffer.str()};
}

// Keeps content that does not read where the user (or a later version of the program) can still
// find it, instead of letting the next change overwrite it.
void set_aside(const std::filesystem::path& path) {
  // An earlier damaged list kept aside stays too: the next free name.
  std::filesystem::path bad = path;
  bad += ".bad";
  std::error_code error;
  // The names tried are .bad, then .bad.2, .bad.3 and on to .bad.999.
  for (int n = 2; std::filesystem::exists(bad, error) && n < 1000; ++n) {
    bad = path;
    bad += ".bad." + std::to_string(n);
  }
  std::filesystem::rename(path, bad, error);
  if (error) {
    core::log_line(core::LogLevel::Warn, core::tr("Список конфликтов не читается, и отложить его не удалось: {error}",
                                                  {{"error", error.message()}}));
    return;
  }
  core::log_line(core::LogLevel::Warn, core::tr("Список конфликтов не читается; он сохранён как {name}, начат новый",
                                                {{"name", path_string(bad)}}));
}

ConflictList load_list() {
  const auto path = conflicts_path();
  if (!path) return {};
  FileContent content = read_file(*path);
  if (content.state == Loaded::Missing) return {};
  if (content.state == Loaded::Read) {
    if (auto list = read_conflicts(content.text)) return std::move(*list);
  }
  // Reached for an oversized file and for text that read_conflicts refused. The rename frees the
  // name, so the next change starts a new file.
  set_aside(*path);
  return {};
}

// Temporary file, flush to the disk, rename over the old one, then the folder: a crash at any
// point leaves either the old list or the new one, never a torn one.
bool write_atomically(const std::filesystem::path& path, const std::string& text) {
  // The temporary file sits in the same folder because rename cannot move a file across file
  // systems. O_TRUNC clears one left by an earlier crash.
  std::filesystem::path temporary = path;
  temporary += ".tmp";
  const int fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (fd < 0) return false;
  std::size_t written = 0;
  // write may take fewer bytes than asked, so the loop goes on from where it stopped. An
  // interrupted call is repeated; any other failure leaves `written` short, which the check after
  // the loop turns into a failed write.
  while (written < text.size()) {
    const ssize_t n = ::write(fd, text.data() + written, text.size() - written);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    written += static_cast<std::size_t>(n);
  }
  // The data must be on the disk before the rename, or a power loss could leave the new name on
  // unwritten content.
  const bool synced = written == text.size() && ::fsync(fd) == 0;
  // Closed in a statement of its own, so the descriptor is released when the sync failed too.
  const bool closed = ::close(fd) == 0;
  if (!synced || !closed || ::rename(temporary.c_str(), path.c_str()) != 0) {
    ::unlink(temporary.c_str());
    return false;
  }
  // Syncing the folder makes the rename itself durable. The new file is already in place by then,
  // so a failure here does not change the result.
  const int dir = ::open(path.parent_path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dir >= 0) {
    (void)::fsync(dir);
    ::close(dir);
  }
  return true;
}

// Called with CONFLICTS_LOCK held, so the separate load and store cannot lose a larger id to
// another thread.
void note_ids(const ConflictList& list) {
  for (const auto& rec : list)
    if (rec.id > HIGHEST_CONFLICT_ID.load()) HIGHEST_CONFLICT_ID.store(rec.id);
}

}  // namespace

// The comparison is exact: "Default" gets "conflicts-Default.json". Without a path the list is
// neither loaded nor saved and lives in memory only.
std::optional<std::filesystem::path> conflicts_path() {
  const std::string account = core::active_account();
  const std::string name = account == "default" ? "conflicts.json" : "conflicts-" + account + ".json";
  auto folder = core::data_dir();
  if (!folder || folder->empty()) return std::nullopt;
  // An account id is the user's text; one holding a separator or naming a parent folder must not
  // put the file anywhere but the data folder.
  if (account.find('/') != std::string::npos || account.find('\0') != std::string::npos) return std::nullopt;
  return *folder / name;
}

Result<ConflictList> read_conflicts(std::string_view content) {
  Reader reader(content);
  ConflictList list;
  // Empty content is refused here as well: peek then holds no value, which also differs from '['.
  if (reader.peek() != '[') {
    json_records::reject_value(reader, "a sequence");
    return fail(json_records::error_text(reader), FailureKind::Parse);
  }
  bool empty = false;
  if (!reader.open_list(empty)) return fail(json_records::error_text(reader), FailureKind::Parse);
  // False at once for "[]"; after that next_in_list decides following each record whether another
  // one comes.
  bool more = !empty;
  while (more) {
    ConflictRec rec;
    if (!json_records::read_record<ConflictRec>(reader, rec, "struct ConflictRec", kConflictFields) ||
        !reader.next_in_list(more))
      return fail(json_records::error_text(reader), FailureKind::Parse);
    list.push_back(std::move(rec));
  }
  if (!reader.expect_end()) return fail(json_records::error_text(reader), FailureKind::Parse);
  return list;
}

Result<std::string> write_conflicts(const ConflictList& list) {
  // ordered_json keeps the keys as inserted; the plain json type would sort them to copy, gone,
  // id, path, time.
  nlohmann::ordered_json array = nlohmann::ordered_json::array();
  for (const auto& rec : list) {
    if (!storable(rec)) {
      return fail("path is not valid Unicode: " + core::valid_utf8(rec.path.string()), FailureKind::InvalidArgument);
    }
    nlohmann::ordered_json object;
    object["id"] = rec.id;
    object["path"] = rec.path.string();
    object["copy"] = rec.copy.string();
    object["time"] = rec.time;
    object["gone"] = rec.gone;
    array.push_back(std::move(object));
  }
  return array.dump();
}

// The mutex is not recursive, so `use` must not call with_conflicts, forget_conflicts or the
// pruning functions. next_conflict_id takes no lock and is meant to be called inside.
void with_conflicts(const std::function<void(ConflictList& list)>& use) {
  std::lock_guard lock(CONFLICTS_LOCK);
  if (!CONFLICTS) {
    CONFLICTS = load_list();
    // Counted before `use` runs, so the id of a record that `use` erases stays taken.
    note_ids(*CONFLICTS);
  }
  const std::string before = file_text(*CONFLICTS);
  use(*CONFLICTS);
  note_ids(*CONFLICTS);
  const std::string after = file_text(*CONFLICTS);
  // Comparing texts keeps pure readers from touching the disk. A change that concerns only
  // unstorable records writes nothing either.
  if (after == before) return;
  const auto path = conflicts_path();
  if (!path) return;
  std::error_code ignored;
  // The data folder is created at the first change, not at the first read.
  std::filesystem::create_directories(path->parent_path(), ignored);
  (void)write_atomically(*path, after);
}

// Reserves nothing by itself: the id counts as taken once its record is in the list, so push one
// record before asking for the next id.
std::uint64_t next_conflict_id(const ConflictList& list) {
  std::uint64_t highest = HIGHEST_CONFLICT_ID.load();
  for (const auto& rec : list) highest = std::max(highest, rec.id);
  return highest + 1;
}

// HIGHEST_CONFLICT_ID is left alone, so ids keep rising across a reload.
void forget_conflicts() {
  std::lock_guard lock(CONFLICTS_LOCK);
  CONFLICTS.reset();
}

namespace {

void prune(platform::CloudFiles& cloud_files, ConflictList& list) {
  std::erase_if(list, [&](const ConflictRec& rec) { return !cloud_files.get_file_attributes(rec.copy); });
}

}  // namespace

std::uint64_t prune_and_count_conflicts(platform::CloudFiles& cloud_files) {
  std::uint64_t count = 0;
  with_conflicts([&](ConflictList& list) {
    prune(cloud_files, list);
    count = list.size();
  });
  return count;
}

// The list runs oldest first, so it is copied from the back. The copy is made under the lock and
// the caller can use it after the lock is released.
ConflictList prune_and_list_conflicts(platform::CloudFiles& cloud_files) {
  ConflictList copy;
  with_conflicts([&](ConflictList& list) {
    prune(cloud_files, list);
    copy.assign(list.rbegin(), list.rend());
  });
  return copy;
}

}  // namespace vt::sync
