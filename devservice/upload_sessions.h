// Resumable upload sessions: a session names its target when it starts, receives numbered parts
// that are each written straight to disk, and is joined into one content when completed.
// Sessions live in the state folder, so a restart of the service does not lose them.
//
// Parts that arrive in order (the usual case) are written once, one after another, into one
// file of the session, and the SHA-256 of that file is carried along in memory as they arrive:
// completing such a session reads and copies nothing, the joined file becomes the content under
// a second name. A part that arrives out of order, or replaces one already joined, is a file of
// its own until the completion joins it.
#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "base/clock.h"
#include "base/result.h"
#include "devservice/content_store.h"
#include "devservice/joined_run.h"
#include "devservice/names.h"

namespace vt::devservice {

struct UploadSession {
  std::string id;
  std::string account;
  Place place;                          // where the file goes
  std::string name;                     // the file name people see
  bool overwrite = false;               // the place names a stored file that this upload replaces
  std::optional<std::string> if_match;  // with overwrite: the version tag it must still carry
  std::optional<int64_t> ttl_seconds;
  int64_t created_ms = 0;
  int64_t expires_ms = 0;
};

class UploadSessions {
 public:
  static constexpr int64_t kLifetimeMs = 24LL * 3600 * 1000;
  static constexpr uint32_t kMaxParts = kMaxJoinedParts;
  static constexpr int64_t kMaxPartBytes = kMaxJoinedPartBytes;

  static Result<std::unique_ptr<UploadSessions>> open(const std::filesystem::path& folder, const Clock& clock);

  // Gives the session its id and lifetime and keeps it.
  Result<UploadSession> create(UploadSession session);
  // The account's live session of that id.
  std::optional<UploadSession> find(const std::string& account, const std::string& id);
  // Part number -> bytes held, for the parts received so far.
  std::map<uint32_t, int64_t> parts(const std::string& id) const;

  // One part arriving as a stream; it replaces an earlier part of the same number once
  // committed. A writer dropped without a commit leaves the parts held as they were.
  class PartWriter {
   public:
    ~PartWriter();
    Status write(const char* data, size_t size);
    int64_t size() const { return size_; }
    Status commit();

   private:
    friend class UploadSessions;
    PartWriter(UploadSessions& owner, std::shared_ptr<JoinedRun> run, std::string id, uint32_t part_no);
    Status commit_joined();
    Status commit_alone();

    UploadSessions& owner_;
    std::shared_ptr<JoinedRun> run_;
    std::string id_;
    uint32_t part_no_;
    bool joined_ = false;  // written at the end of the joined file (else a file of its own)
    UniqueFd fd_;
    int64_t offset_ = 0;  // where the part starts in the file written
    std::filesystem::path temp_;
    std::unique_ptr<Sha256> hash_;    // joined: of the joined bytes and this part's
    int64_t size_ = 0;
    bool done_ = false;
  };
  Result<std::unique_ptr<PartWriter>> begin_part(const std::string& id, uint32_t part_no);

  // Parts 1..N joined, in order, into one content kept in `store`, with one reference held for
  // the caller; a gap is a failure (400) naming the part. The session keeps its parts (a
  // refused completion can be sent again) until it is removed.
  Result<Blob> join(const std::string& id, ContentStore& store);
  void remove(const std::string& id);

 private:
  UploadSessions(std::filesystem::path folder, const Clock& clock);
  int64_t now_ms() const;
  void sweep_locked();
  std::shared_ptr<JoinedRun> run_of(const std::string& id) const;
  std::filesystem::path dir_of(const std::string& id) const { return folder_ / id; }
  // Alone-standing part files of the session: part number -> bytes.
  std::map<uint32_t, int64_t> loose_parts(const std::string& id) const;
  // With the run claimed: the joined file keeps parts 1..`keep` only; the parts after the one
  // that follows them are set aside as files of their own first.
  Status cut_run(const std::string& id, JoinedRun& run, size_t keep);
  Status append_loose(const std::string& id, JoinedRun& run, int fd, uint32_t part_no);

  std::filesystem::path folder_;
  const Clock& clock_;
  mutable std::mutex mutex_;
  std::map<std::string, UploadSession> sessions_;
  std::map<std::string, std::shared_ptr<JoinedRun>> runs_;
};

}  // namespace vt::devservice
