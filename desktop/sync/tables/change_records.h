// The change feed's wire records: one server file (Change) and one page of the feed
// (ChangesPage), read strictly from the service's JSON, and LOCAL_EDITS, the server versions
// that the local pass still has to put back at a path.
#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"
#include "desktop/sync/tables/identity.h"

namespace vt::sync {

struct Change {
  std::optional<std::string> etag;
  std::int64_t id = 0;
  std::string domain;
  std::optional<std::string> folder;  // absent: the empty folder
  std::string name;                   // the local file's name
  std::string stored_name;            // the service's name, possibly after deeper folder levels
  std::int64_t size = 0;
  std::optional<std::string> updated_at;  // RFC 3339
  bool deleted = false;
  bool operator==(const Change&) const = default;
};

struct ChangesPage {
  std::vector<Change> changes;
  std::string next_cursor;
  bool has_more = false;
  bool operator==(const ChangesPage&) const = default;
};

// The page of a 2xx reply. Objects or arrays of values in field order; other members skipped;
// a repeated member, a missing required one, a wrong type, an integer outside 64 bits or
// anything after the page refuses the whole page with the reader's description and position.
Result<ChangesPage> parse_changes_page(std::string_view body);

// domain, folder (empty when absent) and stored name: the file's identity parts.
Target change_identity_parts(const Change& change);

// LOCAL_EDITS: the service's version still to be put back at a path whose own content was
// copied aside, with the content version that copy was taken at (none when it could not be
// read). Only content at that version may be replaced: anything written later is the user's and
// not yet copied anywhere.
struct LocalEdit {
  Change change;
  std::optional<std::uint64_t> copied_version;
  bool operator==(const LocalEdit&) const = default;
};

// The conflict handling's entry for a path; replaces an older one.
void local_edits_set_aside(const std::filesystem::path& path, Change change,
                           std::optional<std::uint64_t> copied_version);
// A newer Change for a path replaces the older one; the copied version stays.
void local_edits_put(const std::filesystem::path& path, Change change);
std::optional<Change> local_edits_find(const std::filesystem::path& path);
bool local_edits_remove(const std::filesystem::path& path);
std::map<std::filesystem::path, LocalEdit> local_edits_copy();
void local_edits_clear();

}  // namespace vt::sync
