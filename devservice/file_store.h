// The service's file store: per account its domains, folders and subfolders, and its files
// with their versions, their trash state and the change journal that the sync feed pages
// through. Metadata lives in memory and in an append-only log in the state folder; contents
// live in the content store. Failures carry the HTTP status a route answers with as `code`.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <unordered_map>
#include <vector>

#include "base/clock.h"
#include "base/result.h"
#include "devservice/content_store.h"
#include "devservice/names.h"
#include "devservice/store_log.h"

namespace vt::devservice {

enum class FileState { Live, Trashed, Gone };

struct FileVersion {
  int64_t id = 0;
  std::string digest;
  int64_t size = 0;
  int64_t created_ms = 0;  // when this content was written
  int64_t expires_ms = 0;  // when the service forgets it
  // What replaced this content: "upload", "restore", "editor" (the web panel) or "operator". The
  // versions page reads it as why the content was kept.
  std::string source;
};

struct FileRecord {
  int64_t id = 0;
  std::string account;
  Place place;
  std::string name;  // the name people see; the stored name's last piece may differ
  int64_t size = 0;
  std::string digest;
  std::string etag;  // follows the content
  int64_t created_ms = 0;
  int64_t updated_ms = 0;
  int64_t expires_ms = 0;  // 0: kept until deleted
  std::string source;
  std::vector<FileVersion> versions;  // earlier contents, newest first
  FileState state = FileState::Live;
  int64_t deleted_ms = 0;
  int64_t purge_ms = 0;
  uint64_t seq = 0;  // position of the record's last change in the journal
};

struct Usage {
  int64_t files = 0;
  int64_t bytes = 0;
};

enum class IfExists { Rename, Overwrite, Fail };

struct PutRequest {
  std::string account;
  Place place;
  std::string name;  // empty: the stored name's last piece
  Blob content;      // one reference, taken over by put whatever its outcome
  IfExists if_exists = IfExists::Rename;
  // The version tag the live file at the place must still carry; with no live file there the
  // put fails as a precondition too.
  std::optional<std::string> if_match;
  std::optional<int64_t> ttl_seconds;
  std::string source = "upload";
  // Asked before anything changes, with the size of the content being replaced (0 for a new
  // file): the account's limits.
  std::function<Status(int64_t replaced_size, bool is_new)> admit;
};

struct ChangesPage {
  std::vector<FileRecord> records;
  uint64_t next = 0;
  bool has_more = false;
};

struct TrashList {
  std::vector<FileRecord> items;  // newest deletion first
  int64_t count = 0;
  int64_t bytes = 0;
};

struct FolderView {
  std::string name;
  std::vector<std::string> subfolders;
  bool system = false;
};

struct DomainView {
  std::string name;
  std::vector<FolderView> folders;
};

enum class NonEmpty { Refuse, Trash };

class FileStore {
 public:
  static constexpr int kRetentionDays = 30;
  static constexpr int kVersionsKept = 10;
  static constexpr int kVersionDays = 30;

  static Result<std::unique_ptr<FileStore>> open(const std::filesystem::path& folder, ContentStore& content,
                                                 const Clock& clock);

  // Domains and folders.
  Status create_domain(const std::string& account, const std::string& domain);
  // 404 for an unknown domain, 403 for another account's.
  Status check_domain(const std::string& account, const std::string& domain);
  std::optional<std::string> domain_owner(const std::string& domain);
  std::vector<DomainView> domains(const std::string& account);
  bool has_domains(const std::string& account);
  Status create_folder(const std::string& account, const std::string& domain, const std::string& folder,
                       const std::string& subpath);
  Result<int64_t> rename_folder(const std::string& account, const std::string& domain, const std::string& folder,
                                const std::string& new_name);
  Result<int64_t> rename_subfolder(const std::string& account, const std::string& domain, const std::string& folder,
                                   const std::string& path, const std::string& new_path);
  Result<int64_t> delete_folder(const std::string& account, const std::string& domain, const std::string& folder,
                                const std::string& subpath, NonEmpty non_empty);

  // Files.
  Result<FileRecord> put(PutRequest request);
  std::optional<FileRecord> find(const std::string& account, int64_t id);
  std::optional<std::string> account_of(int64_t id);
  std::optional<FileRecord> find_live(const std::string& account, const Place& place);
  Result<FileRecord> move(const std::string& account, int64_t id, const Place& target);
  Result<FileRecord> set_name(const std::string& account, int64_t id, const std::string& name);
  Usage usage(const std::string& account);

  // Trash: ids are file ids.
  Result<FileRecord> trash(const std::string& account, int64_t id);
  Result<FileRecord> restore(const std::string& account, int64_t id);
  Result<int64_t> purge(const std::string& account, int64_t id);  // bytes freed
  // Removes a file at once, as the operator may; it reads as deleted in the feed.
  Status remove(const std::string& account, int64_t id);
  TrashList trash_list(const std::string& account, size_t limit);

  // Versions (the record's `versions` are those not yet expired).
  std::optional<std::pair<FileRecord, FileVersion>> find_version(const std::string& account, int64_t version_id);
  Result<FileRecord> restore_version(const std::string& account, int64_t id, int64_t version_id);

  // The journal: records of the account changed after position `after`, oldest change first.
  // Without a position the account's live files (a full listing).
  ChangesPage changes(const std::string& account, std::optional<uint64_t> after, size_t limit);
  std::string encode_cursor(uint64_t seq) const;
  std::optional<uint64_t> decode_cursor(const std::string& cursor) const;

 private:
  struct DomainRecord {
    std::string name;
    std::string account;
    std::map<std::string, std::set<std::string>> folders;  // folder -> subfolder paths
  };
  struct AccountIndex {
    std::map<uint64_t, int64_t> by_seq;
    Usage usage;
  };

  FileStore(ContentStore& content, const Clock& clock) : content_(content), clock_(clock) {}

  Status replay(const nlohmann::json& record);
  Status compact_locked();
  int64_t now_ms() const;
  void sweep_locked();

  // Index upkeep: every change of a record goes through commit_locked, which bumps its journal
  // position unless `quiet`, keeps the indexes and usage right and writes the log.
  Status commit_locked(FileRecord record, bool quiet = false);
  void index_locked(const FileRecord& record);
  void unindex_locked(const FileRecord& record);
  Status save_domain_locked(const DomainRecord& domain);
  static std::string place_key(const Place& place);

  Status check_domain_locked(const std::string& account, const std::string& domain) const;
  DomainRecord* domain_locked(const std::string& domain);
  Status ensure_folder_locked(DomainRecord& domain, const std::string& folder, const std::string& subpath);
  std::optional<int64_t> live_at_locked(const Place& place) const;
  std::string free_stored_name_locked(const Place& place) const;
  void release_contents_locked(const FileRecord& record);
  void drop_expired_versions_locked(FileRecord& record);
  Result<FileRecord*> owned_locked(const std::string& account, int64_t id);
  Status trash_locked(FileRecord record);

  ContentStore& content_;
  const Clock& clock_;
  std::unique_ptr<StoreLog> log_;
  mutable std::mutex mutex_;
  std::string epoch_;
  uint64_t seq_ = 0;
  int64_t next_id_ = 1;
  int64_t next_version_id_ = 1;
  std::unordered_map<int64_t, FileRecord> files_;
  std::unordered_map<std::string, int64_t> live_by_place_;
  std::unordered_map<std::string, AccountIndex> accounts_;
  std::map<std::string, DomainRecord> domains_;
  std::set<std::pair<int64_t, int64_t>> expiring_;  // (expires_ms, id) of live files with a lifetime
  std::set<std::pair<int64_t, int64_t>> purging_;   // (purge_ms, id) of trashed files
  std::unordered_map<int64_t, int64_t> version_owner_;  // version id -> file id
};

// What the feed and the replies show of a file: etag, id, domain, folder, name, stored_name,
// size, updated_at and deleted, in this order.
nlohmann::ordered_json change_json(const FileRecord& record);
// The same record as JSON text, written directly: a feed page holds hundreds of them.
std::string change_text(const FileRecord& record);
// A JSON string literal of `text` (valid UTF-8; control characters escaped).
void append_json_text(std::string& out, std::string_view text);

}  // namespace vt::devservice
