// Resumable upload sessions: a session names its target when it starts, receives numbered parts
// that are each written straight to disk, and is assembled into one content when completed.
// Sessions live in the state folder, so a restart of the service does not lose them.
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
  static constexpr uint32_t kMaxParts = 10000;
  static constexpr int64_t kMaxPartBytes = 16LL * 1024 * 1024;

  static Result<std::unique_ptr<UploadSessions>> open(const std::filesystem::path& folder, const Clock& clock);

  // Gives the session its id and lifetime and keeps it.
  Result<UploadSession> create(UploadSession session);
  // The account's live session of that id.
  std::optional<UploadSession> find(const std::string& account, const std::string& id);
  // Part number -> bytes held, for the parts received so far.
  std::map<uint32_t, int64_t> parts(const std::string& id) const;

  // One part arriving as a stream; it replaces an earlier part of the same number once committed.
  class PartWriter {
   public:
    ~PartWriter();
    Status write(const char* data, size_t size);
    int64_t size() const { return size_; }
    Status commit();

   private:
    friend class UploadSessions;
    PartWriter(UniqueFd fd, std::filesystem::path temp, std::filesystem::path target)
        : fd_(std::move(fd)), temp_(std::move(temp)), target_(std::move(target)) {}
    UniqueFd fd_;
    std::filesystem::path temp_, target_;
    int64_t size_ = 0;
    bool done_ = false;
  };
  Result<std::unique_ptr<PartWriter>> begin_part(const std::string& id, uint32_t part_no);

  // Streams parts 1..N, in order, into `writer`; a gap is a failure (400) naming the part.
  Status assemble(const std::string& id, ContentStore::Writer& writer) const;
  void remove(const std::string& id);

 private:
  UploadSessions(std::filesystem::path folder, const Clock& clock) : folder_(std::move(folder)), clock_(clock) {}
  int64_t now_ms() const;
  void sweep_locked();

  std::filesystem::path folder_;
  const Clock& clock_;
  mutable std::mutex mutex_;
  std::map<std::string, UploadSession> sessions_;
};

}  // namespace vt::devservice
