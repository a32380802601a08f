/*
 * Keeps file records in memory and writes each committed change as a line of an append-only log.
 * Opening a store replays that log, rebuilds the derived indexes and counters from the surviving
 * records and tells the content store how often each content is held. Apart from open and
 * account_of, the public operations here lock the mutex, sweep out files whose time has passed,
 * check the request, and then work on copies. A changed copy goes through commit_locked, which
 * swaps it in, moves the index entries and appends the line. Contents are reference counted, so
 * each path that drops a record's content or version also releases its digest.
 */
#include "devservice/file_store.h"

#include <algorithm>

#include "devservice/state.h"

namespace vt::devservice {
namespace fs = std::filesystem;
using nlohmann::json;

namespace {

// These words are part of the log format and must stay the ones state_from accepts. Live leaves
// the switch by break, so the last return also covers it.
const char* state_name(FileState state) {
  switch (state) {
    case FileState::Trashed: return "trashed";
    case FileState::Gone: return "gone";
    case FileState::Live: break;
  }
  return "live";
}

// An unknown word is a parse failure and not taken as live, so a damaged line cannot bring a
// deleted file back.
Result<FileState> state_from(const std::string& name) {
  if (name == "live") return FileState::Live;
  if (name == "trashed") return FileState::Trashed;
  if (name == "gone") return FileState::Gone;
  return fail("unknown file state \"" + name + "\"", FailureKind::Parse);
}

}  // namespace

void append_json_text(std::string& out, std::string_view text) {
  static const char* hex = "0123456789abcdef";
  out.push_back('"');
  for (char c : text) {
    // Where char is signed, the bytes of a UTF-8 sequence are negative and would pass the test for
    // control characters; the cast prevents that.
    const auto u = static_cast<unsigned char>(c);
    if (c == '"' || c == '\\') {
      out.push_back('\\');
      out.push_back(c);
    } else if (u < 0x20) {
      out += "\\u00";
      out.push_back(hex[u >> 4]);
      out.push_back(hex[u & 15]);
    } else {
      out.push_back(c);
    }
  }
  out.push_back('"');
}

namespace {

// The log line of a file record. Written by hand rather than through a JSON value: it is the
// hot path when many files change at once, and its shape is fixed.
std::string record_line(const FileRecord& r) {
  std::string line;
  // Only an estimate to save reallocations; long names or many subfolders simply make the string
  // grow.
  line.reserve(400 + r.versions.size() * 160);
  // Both helpers start with a comma, so a first member must already stand in the object: "t" for
  // the record, "id" for a version. The member names go out unescaped and must be plain literals.
  auto text = [&](const char* name, std::string_view value) {
    line += ",\"";
    line += name;
    line += "\":";
    append_json_text(line, value);
  };
  auto number = [&](const char* name, auto value) {
    line += ",\"";
    line += name;
    line += "\":";
    line += std::to_string(value);
  };
  line += "{\"t\":\"file\"";
  number("id", r.id);
  text("account", r.account);
  text("domain", r.place.domain);
  text("folder", r.place.folder);
  text("stored", r.place.stored_name);
  text("name", r.name);
  number("size", r.size);
  text("digest", r.digest);
  text("etag", r.etag);
  number("created", r.created_ms);
  number("updated", r.updated_ms);
  number("expires", r.expires_ms);
  text("source", r.source);
  text("state", state_name(r.state));
  number("deleted", r.deleted_ms);
  number("purge", r.purge_ms);
  number("seq", r.seq);
  line += ",\"versions\":[";
  for (size_t i = 0; i < r.versions.size(); ++i) {
    const FileVersion& v = r.versions[i];
    line += i ? ",{" : "{";
    line += "\"id\":" + std::to_string(v.id);
    text("digest", v.digest);
    number("size", v.size);
    number("created", v.created_ms);
    number("expires", v.expires_ms);
    text("source", v.source);
    line += "}";
  }
  line += "]}";
  return line;
}

// Reads back what record_line writes, so a field added to one must be added to the other. A
// missing key or a wrong type surfaces as an nlohmann exception; only an unknown state and a bad
// id come back as a failure.
Result<FileRecord> file_from(const json& j) {
  FileRecord r;
  r.id = j.at("id").get<int64_t>();
  r.account = j.at("account").get<std::string>();
  r.place = {j.at("domain").get<std::string>(), j.at("folder").get<std::string>(), j.at("stored").get<std::string>()};
  r.name = j.at("name").get<std::string>();
  r.size = j.at("size").get<int64_t>();
  r.digest = j.at("digest").get<std::string>();
  r.etag = j.at("etag").get<std::string>();
  r.created_ms = j.at("created").get<int64_t>();
  r.updated_ms = j.at("updated").get<int64_t>();
  r.expires_ms = j.at("expires").get<int64_t>();
  r.source = j.at("source").get<std::string>();
  auto state = state_from(j.at("state").get<std::string>());
  if (!state) return state.error();
  r.state = *state;
  r.deleted_ms = j.at("deleted").get<int64_t>();
  r.purge_ms = j.at("purge").get<int64_t>();
  r.seq = j.at("seq").get<uint64_t>();
  for (const auto& v : j.at("versions"))
    r.versions.push_back({v.at("id").get<int64_t>(), v.at("digest").get<std::string>(), v.at("size").get<int64_t>(),
                          v.at("created").get<int64_t>(), v.at("expires").get<int64_t>(),
                          v.at("source").get<std::string>()});
  if (r.id <= 0) return fail("file id must be positive", FailureKind::Parse);
  return r;
}

// The list starts as an explicit object so that a domain without folders is written as {} and not
// as null. Each folder maps to the array of its subfolder paths.
json to_json(const std::string& name, const std::string& account, const std::map<std::string, std::set<std::string>>& folders) {
  json list = json::object();
  for (const auto& [folder, subpaths] : folders) list[folder] = subpaths;
  return {{"t", "domain"}, {"name", name}, {"account", account}, {"folders", list}};
}

// Depends on the digest alone: equal contents get equal tags, and moving or renaming a file leaves
// its tag as it was. A digest shorter than 32 characters is used whole.
std::string etag_of(const std::string& digest) { return digest.substr(0, 32); }

}  // namespace

// Must give the same members in the same order as change_json; change the two together.
std::string change_text(const FileRecord& record) {
  std::string text = "{\"etag\":";
  append_json_text(text, record.etag);
  text += ",\"id\":" + std::to_string(record.id) + ",\"domain\":";
  append_json_text(text, record.place.domain);
  text += ",\"folder\":";
  append_json_text(text, record.place.folder);
  text += ",\"name\":";
  append_json_text(text, record.name);
  text += ",\"stored_name\":";
  append_json_text(text, record.place.stored_name);
  text += ",\"size\":" + std::to_string(record.size) + ",\"updated_at\":";
  append_json_text(text, rfc3339(record.updated_ms));
  // A trashed file reads as deleted just like one that is gone, so its later purge changes nothing
  // a reader of this text would see in the flag.
  text += record.state != FileState::Live ? ",\"deleted\":true}" : ",\"deleted\":false}";
  return text;
}

// The ordered JSON type keeps the members in the order of assignment, where the plain one would
// sort them by name.
nlohmann::ordered_json change_json(const FileRecord& record) {
  nlohmann::ordered_json change;
  change["etag"] = record.etag;
  change["id"] = record.id;
  change["domain"] = record.place.domain;
  change["folder"] = record.place.folder;
  change["name"] = record.name;
  change["stored_name"] = record.place.stored_name;
  change["size"] = record.size;
  change["updated_at"] = rfc3339(record.updated_ms);
  change["deleted"] = record.state != FileState::Live;
  return change;
}

Result<std::unique_ptr<FileStore>> FileStore::open(const fs::path& folder, ContentStore& content, const Clock& clock) {
  std::error_code ec;
  fs::create_directories(folder, ec);
  if (ec) return fail("cannot create " + folder.string() + ": " + ec.message(), FailureKind::Io);
  std::unique_ptr<FileStore> store(new FileStore(content, clock));
  // The replay callback needs the store while open still owns it; the object stays at this address
  // when the unique_ptr is returned.
  FileStore* raw = store.get();
  auto log = StoreLog::open(folder / "files.log", [raw](const json& record) { return raw->replay(record); });
  if (!log) return log.error();
  store->log_ = std::move(*log);

  // Counts references per digest, one for a record's current content and one for each version. A
  // file with content A and versions A and B adds 2 to A and 1 to B. Files that are gone hold
  // nothing, as their contents were released.
  std::unordered_map<std::string, int64_t> holds;
  for (const auto& [id, record] : store->files_) {
    // Lines appended after the store line can carry higher positions and ids than it does, so the
    // counters are raised over what the records hold: with file 7 present, the next id is at least
    // 8.
    store->seq_ = std::max(store->seq_, record.seq);
    store->next_id_ = std::max(store->next_id_, id + 1);
    for (const auto& version : record.versions) {
      store->next_version_id_ = std::max(store->next_version_id_, version.id + 1);
      if (record.state != FileState::Gone) ++holds[version.digest];
    }
    if (record.state != FileState::Gone) ++holds[record.digest];
    // Indexing waits until the replay is over, so only the last state of each record counts
    // towards the indexes and the usage.
    store->index_locked(record);
  }
  content.adopt_holds(std::move(holds));

  // No epoch means that no store line was read. The epoch is part of each cursor, so cursors
  // handed out under another epoch are refused.
  const bool fresh = store->epoch_.empty();
  if (fresh) store->epoch_ = random_hex(8);
  // A log mostly made of superseded lines is rewritten; a new one starts with its header.
  if (fresh || store->log_->lines() > 2 * (store->files_.size() + store->domains_.size()) + 1000) {
    if (auto compacted = store->compact_locked(); !compacted) return compacted.error();
  }
  return store;
}

// Applies one log line. Domain and file lines hold the full record, so a later line for the same
// name or id replaces the earlier one and order in the log decides. Indexes are not touched here;
// open builds them afterwards.
Status FileStore::replay(const json& record) {
  const std::string type = record.at("t").get<std::string>();
  if (type == "store") {
    epoch_ = record.at("epoch").get<std::string>();
    // Taking the larger value means a counter cannot go backwards, whatever was read before this
    // line.
    seq_ = std::max(seq_, record.at("seq").get<uint64_t>());
    next_id_ = std::max(next_id_, record.at("next_id").get<int64_t>());
    next_version_id_ = std::max(next_version_id_, record.at("next_version").get<int64_t>());
    return ok();
  }
  if (type == "domain") {
    DomainRecord domain{record.at("name").get<std::string>(), record.at("account").get<std::string>(), {}};
    for (const auto& [folder, subpaths] : record.at("folders").items())
      domain.folders[folder] = subpaths.get<std::set<std::string>>();
    domains_[domain.name] = std::move(domain);
    return ok();
  }
  if (type == "file") {
    auto file = file_from(record);
    if (!file) return file.error();
    files_[file->id] = std::move(*file);
    return ok();
  }
  return fail("unknown record type \"" + type + "\"", FailureKind::Parse);
}

// Rewrites the log as one store line, the domains and one line per file, in order of last change.
// Files that are gone are written too, so the feed can still report their deletion after a
// restart.
Status FileStore::compact_locked() {
  std::vector<const FileRecord*> ordered;
  ordered.reserve(files_.size());
  for (const auto& [id, record] : files_) ordered.push_back(&record);
  std::sort(ordered.begin(), ordered.end(), [](auto* a, auto* b) { return a->seq < b->seq; });
  return log_->rewrite([&](const StoreLog::Emit& emit, const StoreLog::EmitLine& emit_line) {
    // The counters must be saved here because the rewrite loses superseded lines: once a version
    // has been dropped, no file line may show that its id was ever used.
    emit({{"t", "store"}, {"epoch", epoch_}, {"seq", seq_}, {"next_id", next_id_}, {"next_version", next_version_id_}});
    for (const auto& [name, domain] : domains_) emit(to_json(name, domain.account, domain.folders));
    for (const auto* record : ordered) emit_line(record_line(*record));
  });
}

// Uses the wall clock because these times are stored in the log and compared again after a
// restart.
int64_t FileStore::now_ms() const {
  return std::chrono::duration_cast<std::chrono::milliseconds>(clock_.wall_now().time_since_epoch()).count();
}

// The zero bytes keep the pieces apart: without them "a" + "bc" and "ab" + "c" would share a key.
// This holds as long as no piece contains a zero byte itself. The account is left out because a
// domain name has a single record, with one owner.
std::string FileStore::place_key(const Place& place) {
  std::string key = place.domain;
  key.push_back('\0');
  key += place.folder;
  key.push_back('\0');
  key += place.stored_name;
  return key;
}

// Enters a record in the indexes its state calls for. Each state gets a journal entry, but only
// live files occupy a place and count towards usage, with their current size and not that of their
// versions.
void FileStore::index_locked(const FileRecord& record) {
  AccountIndex& account = accounts_[record.account];
  account.by_seq[record.seq] = record.id;
  if (record.state == FileState::Live) {
    live_by_place_[place_key(record.place)] = record.id;
    account.usage.files += 1;
    account.usage.bytes += record.size;
    // An expiry of 0 means no lifetime; entered here, it would be swept at once.
    if (record.expires_ms > 0) expiring_.insert({record.expires_ms, record.id});
  } else if (record.state == FileState::Trashed) {
    purging_.insert({record.purge_ms, record.id});
  }
  for (const auto& version : record.versions) version_owner_[version.id] = record.id;
}

// The exact reverse of index_locked. It must be given the record as it was indexed, since the old
// position, place, size and times are the keys to remove.
void FileStore::unindex_locked(const FileRecord& record) {
  AccountIndex& account = accounts_[record.account];
  account.by_seq.erase(record.seq);
  if (record.state == FileState::Live) {
    auto found = live_by_place_.find(place_key(record.place));
    // The place entry goes only if it still names this file, so another file's claim to the place
    // survives.
    if (found != live_by_place_.end() && found->second == record.id) live_by_place_.erase(found);
    account.usage.files -= 1;
    account.usage.bytes -= record.size;
    // Erasing a pair that was never entered does nothing, so files without a lifetime need no
    // check.
    expiring_.erase({record.expires_ms, record.id});
  } else if (record.state == FileState::Trashed) {
    purging_.erase({record.purge_ms, record.id});
  }
  for (const auto& version : record.versions) version_owner_.erase(version.id);
}

// Callers change a copy and leave the entry in files_ alone, because the old entry is what gets
// unindexed. A quiet commit keeps the old journal position, so readers already past it are not
// shown the file again.
Status FileStore::commit_locked(FileRecord record, bool quiet) {
  if (auto old = files_.find(record.id); old != files_.end()) unindex_locked(old->second);
  if (!quiet) record.seq = ++seq_;
  index_locked(record);
  // The line has to be built before the record is moved into the map.
  std::string line = record_line(record);
  files_[record.id] = std::move(record);
  return log_->append_line(std::move(line));
}

Status FileStore::save_domain_locked(const DomainRecord& domain) {
  return log_->append(to_json(domain.name, domain.account, domain.folders));
}

// One release for each reference counted in open; a digest that occurs twice is released twice.
// The caller must then clear the versions and give up the record's content, or the count would be
// taken down again later.
void FileStore::release_contents_locked(const FileRecord& record) {
  content_.release(record.digest);
  for (const auto& version : record.versions) content_.release(version.digest);
}

// Changes only the record passed in; the caller has to commit it.
void FileStore::drop_expired_versions_locked(FileRecord& record) {
  const int64_t now = now_ms();
  auto expired = [now](const FileVersion& v) { return v.expires_ms <= now; };
  // The releases come first, in their own loop, because remove_if leaves unspecified values in the
  // tail it is about to cut off.
  for (const auto& version : record.versions)
    if (expired(version)) content_.release(version.digest);
  record.versions.erase(std::remove_if(record.versions.begin(), record.versions.end(), expired), record.versions.end());
}

// Both sets are ordered by time, so only their front needs looking at. The loops end because
// commit_locked unindexes the old record, which removes the front pair, and a record that is gone
// is not entered again.
void FileStore::sweep_locked() {
  const int64_t now = now_ms();
  // A file whose lifetime ran out is gone for good; so is one that stayed in the trash too long.
  while (!expiring_.empty() && expiring_.begin()->first <= now) {
    // A copy, since commit_locked still needs the stored record with its old state and expiry to
    // unindex it.
    FileRecord record = files_.at(expiring_.begin()->second);
    release_contents_locked(record);
    record.versions.clear();
    record.state = FileState::Gone;
    record.deleted_ms = now;
    (void)commit_locked(std::move(record));
  }
  // The trashed file already reads as deleted, so the commit is quiet: becoming gone is no news to
  // the feed. The time of deletion is kept.
  while (!purging_.empty() && purging_.begin()->first <= now) {
    FileRecord record = files_.at(purging_.begin()->second);
    release_contents_locked(record);
    record.versions.clear();
    record.state = FileState::Gone;
    (void)commit_locked(std::move(record), /*quiet=*/true);
  }
}

std::optional<int64_t> FileStore::live_at_locked(const Place& place) const {
  auto found = live_by_place_.find(place_key(place));
  if (found == live_by_place_.end()) return std::nullopt;
  return found->second;
}

// Numbers the last piece before its extension: "docs/report.pdf" becomes "docs/report (1).pdf",
// then "(2)", until no live file has the name. Names of trashed files count as free.
std::string FileStore::free_stored_name_locked(const Place& place) const {
  const std::string leaf = leaf_of(place.stored_name);
  const std::string sub = subpath_of(place.stored_name);
  const size_t dot = leaf.rfind('.');
  // Only the last dot counts, so "a.tar.gz" gives "a.tar (1).gz". A leading dot starts no
  // extension: ".env" gives ".env (1)".
  const bool has_ext = dot != std::string::npos && dot > 0;
  const std::string stem = has_ext ? leaf.substr(0, dot) : leaf;
  const std::string ext = has_ext ? leaf.substr(dot) : "";
  for (int n = 1;; ++n) {
    std::string candidate = stem + " (" + std::to_string(n) + ")" + ext;
    if (!sub.empty()) candidate = sub + "/" + candidate;
    if (!live_at_locked({place.domain, place.folder, candidate})) return candidate;
  }
}

// A missing file, another account's file and one that is gone get the same answer, so a caller
// cannot learn that a foreign id exists. Trashed files pass; callers that need a live one check
// the state themselves. The pointer leads into files_ and is for use under the lock only.
Result<FileRecord*> FileStore::owned_locked(const std::string& account, int64_t id) {
  auto found = files_.find(id);
  if (found == files_.end() || found->second.account != account || found->second.state == FileState::Gone)
    return fail("File not found", FailureKind::NotFound, 404);
  return &found->second;
}

Result<FileRecord> FileStore::put(PutRequest request) {
  std::lock_guard lock(mutex_);
  sweep_locked();
  // The request brings a reference to its content, which must be given back on each refusal. Past
  // the last refusal the record takes that reference over.
  auto refuse = [&](Failure failure) -> Result<FileRecord> {
    content_.release(request.content.digest);
    return failure;
  };
  if (auto domain = check_domain_locked(request.account, request.place.domain); !domain) return refuse(domain.error());
  if (auto folder = check_folder_name(request.place.folder); !folder) return refuse(folder.error());
  if (auto stored = check_stored_name(request.place.stored_name); !stored) return refuse(stored.error());
  if (!request.name.empty()) {
    if (auto name = check_file_name(request.name); !name) return refuse(name.error());
  }
  if (request.ttl_seconds && *request.ttl_seconds <= 0) return refuse(fail("ttl must be positive", FailureKind::InvalidArgument, 422));

  std::optional<int64_t> existing = live_at_locked(request.place);
  bool renamed = false;
  // A matching tag settles the question, so if_exists is not consulted and the file is overwritten
  // even under Fail or Rename.
  if (request.if_match) {
    if (!existing || files_.at(*existing).etag != *request.if_match)
      return refuse(fail("The file was changed on the service", FailureKind::Refused, 412));
  } else if (existing) {
    switch (request.if_exists) {
      case IfExists::Fail: return refuse(fail("A file with that name already exists", FailureKind::Refused, 409));
      case IfExists::Rename:
        request.place.stored_name = free_stored_name_locked(request.place);
        // From here on this is a new file with its own id; the one holding the wanted name stays
        // untouched.
        existing.reset();
        renamed = true;
        break;
      case IfExists::Overwrite: break;
    }
  }
  // Called after the name is settled, so a renamed upload counts as new with 0 bytes replaced. It
  // runs with mutex_ held and must not call a store method that locks.
  if (request.admit) {
    if (auto admitted = request.admit(existing ? files_.at(*existing).size : 0, !existing); !admitted)
      return refuse(admitted.error());
  }
  DomainRecord* domain = domain_locked(request.place.domain);
  if (auto made = ensure_folder_locked(*domain, request.place.folder, subpath_of(request.place.stored_name)); !made)
    return refuse(made.error());

  const int64_t now = now_ms();
  FileRecord record;
  // The file keeps its id, creation time and place. Its old content becomes the newest version and
  // takes its reference along, so nothing is released for it. The version's creation time is the
  // record's last update, and its source is that of the request replacing it.
  if (existing) {
    record = files_.at(*existing);
    record.versions.insert(record.versions.begin(),
                           FileVersion{next_version_id_++, record.digest, record.size, record.updated_ms,
                                       now + int64_t{kVersionDays} * 86'400'000, request.source});
    // Expired versions go before the limit is applied. With ten unexpired ones already there, the
    // insertion makes eleven and the oldest is released.
    drop_expired_versions_locked(record);
    while (record.versions.size() > static_cast<size_t>(kVersionsKept)) {
      content_.release(record.versions.back().digest);
      record.versions.pop_back();
    }
  } else {
    record.id = next_id_++;
    record.account = request.account;
    record.place = request.place;
    record.created_ms = now;
  }
  // A file stored under a free name instead of the one asked for is seen under that name.
  record.name = request.name.empty() || renamed ? leaf_of(request.place.stored_name) : request.name;
  record.digest = request.content.digest;
  record.size = request.content.size;
  record.etag = etag_of(record.digest);
  record.updated_ms = now;
  record.source = request.source;
  // Without a ttl an overwritten file keeps the expiry it had, and a new one has none. A ttl of 60
  // expires 60000 ms from now.
  if (request.ttl_seconds) record.expires_ms = now + *request.ttl_seconds * 1000;
  if (auto committed = commit_locked(record); !committed) return committed.error();
  // Read back from the map because the new journal position was set on commit_locked's own copy.
  return files_.at(record.id);
}

std::optional<FileRecord> FileStore::find(const std::string& account, int64_t id) {
  std::lock_guard lock(mutex_);
  sweep_locked();
  auto owned = owned_locked(account, id);
  if (!owned) return std::nullopt;
  // Expired versions are hidden in the copy only. The stored record keeps them, and their
  // references, until a change that drops them.
  FileRecord copy = **owned;
  const int64_t now = now_ms();
  std::erase_if(copy.versions, [now](const FileVersion& v) { return v.expires_ms <= now; });
  return copy;
}

// Does not sweep and does not look at the state, so it also names the owner of a file that is
// trashed or gone.
std::optional<std::string> FileStore::account_of(int64_t id) {
  std::lock_guard lock(mutex_);
  auto found = files_.find(id);
  if (found == files_.end()) return std::nullopt;
  return found->second.account;
}

// Another account's file at the place gives the same empty result as a free place.
std::optional<FileRecord> FileStore::find_live(const std::string& account, const Place& place) {
  std::lock_guard lock(mutex_);
  sweep_locked();
  auto id = live_at_locked(place);
  if (!id || files_.at(*id).account != account) return std::nullopt;
  FileRecord copy = files_.at(*id);
  const int64_t now = now_ms();
  std::erase_if(copy.versions, [now](const FileVersion& v) { return v.expires_ms <= now; });
  return copy;
}

// Moves the record without touching its contents: id, versions, tag and update time stay, while
// the commit gives it a new journal position.
Result<FileRecord> FileStore::move(const std::string& account, int64_t id, const Place& target) {
  std::lock_guard lock(mutex_);
  sweep_locked();
  auto owned = owned_locked(account, id);
  if (!owned) return owned.error();
  if ((*owned)->state != FileState::Live) return fail("File not found", FailureKind::NotFound, 404);
  if (auto domain = check_domain_locked(account, target.domain); !domain) return domain.error();
  if (auto folder = check_folder_name(target.folder); !folder) return folder.error();
  if (auto stored = check_stored_name(target.stored_name); !stored) return stored.error();
  FileRecord record = **owned;
  // Nothing changes, so nothing is committed and the feed shows no change.
  if (record.place == target) return record;
  if (auto other = live_at_locked(target); other && *other != id)
    return fail("A file with that name already exists", FailureKind::Refused, 409);
  // Comes after the conflict check, so a move refused for a taken name creates no folder.
  if (auto made = ensure_folder_locked(*domain_locked(target.domain), target.folder, subpath_of(target.stored_name)); !made)
    return made.error();
  // A new last piece is a new name; a move into another folder keeps the name people see.
  if (leaf_of(target.stored_name) != leaf_of(record.place.stored_name)) record.name = leaf_of(target.stored_name);
  record.place = target;
  if (auto committed = commit_locked(record); !committed) return committed.error();
  return files_.at(id);
}

// Changes only the name people see; the stored name, and with it the file's place, stays. Setting
// the same name again commits nothing.
Result<FileRecord> FileStore::set_name(const std::string& account, int64_t id, const std::string& name) {
  std::lock_guard lock(mutex_);
  sweep_locked();
  auto owned = owned_locked(account, id);
  if (!owned) return owned.error();
  if ((*owned)->state != FileState::Live) return fail("File not found", FailureKind::NotFound, 404);
  if (auto checked = check_file_name(name); !checked) return checked.error();
  FileRecord record = **owned;
  if (record.name == name) return record;
  record.name = name;
  if (auto committed = commit_locked(record); !committed) return committed.error();
  return files_.at(id);
}

Usage FileStore::usage(const std::string& account) {
  std::lock_guard lock(mutex_);
  // Sweeping first takes files whose lifetime has run out off the totals. An account without an
  // index entry reads as zero and gets none by being asked about.
  sweep_locked();
  auto found = accounts_.find(account);
  return found == accounts_.end() ? Usage{} : found->second.usage;
}

}  // namespace vt::devservice
