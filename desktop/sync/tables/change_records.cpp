/*
 * Turns a change feed reply into records and keeps the table of server versions waiting to be put
 * back. Parsing is driven by field tables: the page's table leads to the list reader, which reads
 * each entry through the table for one change. The first fault stops the whole chain, and the
 * reader's description becomes the error. The table of local edits is separate, process-wide state
 * behind one mutex.
 */
#include "desktop/sync/tables/change_records.h"

#include <mutex>

#include "desktop/sync/tables/json_records.h"

namespace vt::sync {
namespace {

using json_records::Field;
using json_records::Reader;

// Not recursive: each function below locks it once and must not call another of them while holding
// it.
std::mutex LOCAL_EDITS_LOCK;
std::map<std::filesystem::path, LocalEdit> LOCAL_EDITS;

// The order matters, because a record sent as an array is read by position: etag first, id second.
// The flag marks a member that an object must have.
constexpr Field<Change> kChangeFields[] = {
    {"etag", false, [](Reader& r, Change& c) { return json_records::read_optional_text(r, c.etag); }},
    {"id", true, [](Reader& r, Change& c) { return json_records::read_i64(r, c.id); }},
    {"domain", true, [](Reader& r, Change& c) { return json_records::read_text(r, c.domain); }},
    {"folder", false, [](Reader& r, Change& c) { return json_records::read_optional_text(r, c.folder); }},
    {"name", true, [](Reader& r, Change& c) { return json_records::read_text(r, c.name); }},
    {"stored_name", true, [](Reader& r, Change& c) { return json_records::read_text(r, c.stored_name); }},
    {"size", false, [](Reader& r, Change& c) { return json_records::read_i64_or_null(r, c.size, 0); }},
    {"updated_at", false, [](Reader& r, Change& c) { return json_records::read_optional_text(r, c.updated_at); }},
    {"deleted", false, [](Reader& r, Change& c) { return json_records::read_bool_or_null(r, c.deleted, false); }},
};
// An array has to reach stored_name, the sixth entry; size, updated_at and deleted may be left off
// and keep their defaults.
constexpr size_t kChangeArrayMinimum = 6;

bool read_change(Reader& reader, Change& change) {
  return json_records::read_record<Change>(reader, change, "struct Change", kChangeFields, kChangeArrayMinimum);
}

bool read_changes(Reader& reader, ChangesPage& page) {
  if (reader.peek() != '[') return json_records::reject_value(reader, "a sequence");
  page.changes.clear();
  bool empty = false;
  if (!reader.open_list(empty)) return false;
  for (bool more = !empty; more;) {
    // A fresh record for each entry, so that members left out take their defaults and not the
    // previous entry's values.
    Change change;
    if (!read_change(reader, change)) return false;
    page.changes.push_back(std::move(change));
    if (!reader.next_in_list(more)) return false;
  }
  return true;
}

constexpr Field<ChangesPage> kPageFields[] = {
    {"changes", true, read_changes},
    {"next_cursor", true, [](Reader& r, ChangesPage& p) { return json_records::read_text(r, p.next_cursor); }},
    {"has_more", false, [](Reader& r, ChangesPage& p) { return json_records::read_bool(r, p.has_more); }},
};
// An array page needs the list and the cursor; without a third value has_more stays false.
constexpr size_t kPageArrayMinimum = 2;

}  // namespace

Result<ChangesPage> parse_changes_page(std::string_view body) {
  Reader reader(body);
  ChangesPage page;
  // The end is checked only after the record was read, so an earlier fault keeps its own message.
  if (!json_records::read_record<ChangesPage>(reader, page, "struct ChangesPage", kPageFields, kPageArrayMinimum) ||
      !reader.expect_end())
    return fail(json_records::error_text(reader), FailureKind::Parse);
  return page;
}

Target change_identity_parts(const Change& change) {
  return Target{change.domain, change.folder.value_or(std::string()), change.stored_name};
}

void local_edits_set_aside(const std::filesystem::path& path, Change change,
                           std::optional<std::uint64_t> copied_version) {
  std::lock_guard lock(LOCAL_EDITS_LOCK);
  LOCAL_EDITS[path] = LocalEdit{std::move(change), copied_version};
}

void local_edits_put(const std::filesystem::path& path, Change change) {
  std::lock_guard lock(LOCAL_EDITS_LOCK);
  // Changes one member of the entry, so its copied version survives. For a path without an entry
  // this creates one with no copied version.
  LOCAL_EDITS[path].change = std::move(change);
}

std::optional<Change> local_edits_find(const std::filesystem::path& path) {
  std::lock_guard lock(LOCAL_EDITS_LOCK);
  auto found = LOCAL_EDITS.find(path);
  if (found == LOCAL_EDITS.end()) return std::nullopt;
  return found->second.change;
}

bool local_edits_remove(const std::filesystem::path& path) {
  std::lock_guard lock(LOCAL_EDITS_LOCK);
  return LOCAL_EDITS.erase(path) > 0;
}

// A snapshot, so the caller can walk it without the lock while the table changes.
std::map<std::filesystem::path, LocalEdit> local_edits_copy() {
  std::lock_guard lock(LOCAL_EDITS_LOCK);
  return LOCAL_EDITS;
}

void local_edits_clear() {
  std::lock_guard lock(LOCAL_EDITS_LOCK);
  LOCAL_EDITS.clear();
}

}  // namespace vt::sync
