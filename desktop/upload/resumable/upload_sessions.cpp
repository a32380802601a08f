#include "desktop/upload/resumable/upload_sessions.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstring>
#include <map>
#include <mutex>

namespace vt::upload {
namespace {

// The key of a path: its components joined by "/", after "\" has been read as a separator too,
// so that both spellings of one path find one session.
std::string session_key(const std::filesystem::path& path) {
  std::string text = path.string();
  for (char& c : text)
    if (c == '\\') c = '/';
  std::string key;
  for (const auto& piece : std::filesystem::path(text)) {
    if (piece.empty()) continue;
    if (!key.empty() && key.back() != '/') key += '/';
    key += piece.string();
  }
  return key;
}

struct Sessions {
  std::mutex mutex;
  std::map<std::string, UploadSession> by_path;
};

Sessions& UPLOAD_SESSIONS() {
  static auto* const sessions = new Sessions;  // never destroyed: uploads may still run at exit
  return *sessions;
}

// The time between 1601-01-01 and 1970-01-01, in the 100 ns steps of a Windows file time.
constexpr std::uint64_t kFileTimeEpochOffset = 116'444'736'000'000'000ULL;

// Times before 1970 are kept as 1970: a file time cannot go below it without a sign.
std::uint64_t file_time_of(const timespec& time) {
  const auto seconds = static_cast<std::uint64_t>(time.tv_sec > 0 ? time.tv_sec : 0);
  const auto nanos = static_cast<std::uint64_t>(time.tv_sec > 0 ? time.tv_nsec : 0);
  return kFileTimeEpochOffset + seconds * 10'000'000ULL + nanos / 100;
}

}  // namespace

std::optional<UploadSession> session_lookup(const std::filesystem::path& path) {
  const std::string key = session_key(path);
  auto& sessions = UPLOAD_SESSIONS();
  std::lock_guard lock(sessions.mutex);
  auto found = sessions.by_path.find(key);
  if (found == sessions.by_path.end()) return std::nullopt;
  return found->second;
}

void session_store(const std::filesystem::path& path, std::string fingerprint, std::string upload_id) {
  std::string key = session_key(path);
  auto& sessions = UPLOAD_SESSIONS();
  std::lock_guard lock(sessions.mutex);
  sessions.by_path.insert_or_assign(std::move(key), UploadSession{std::move(fingerprint), std::move(upload_id)});
}

void session_forget(const std::filesystem::path& path) {
  const std::string key = session_key(path);
  auto& sessions = UPLOAD_SESSIONS();
  std::lock_guard lock(sessions.mutex);
  sessions.by_path.erase(key);
}

std::string session_fingerprint(const FileStamp& stamp, const FingerprintTarget& target) {
  std::string text = std::to_string(stamp.size) + "|" + std::to_string(stamp.file_time) + "|" +
                     std::to_string(stamp.change_time) + "|" + std::to_string(stamp.device) + ":" +
                     std::to_string(stamp.inode);
  for (const std::string* piece : {&target.domain, &target.folder}) text += "|" + *piece;
  text += "|" + target.subpath.value_or("");
  text += "|" + target.file_name;
  text += "|" + target.overwrite_url.value_or("");
  return text;
}

Result<FileStamp> read_file_stamp(const std::filesystem::path& path) {
  struct stat info {};
  if (::stat(path.c_str(), &info) != 0) return fail(std::strerror(errno), FailureKind::Io, errno);
  if (!S_ISREG(info.st_mode)) return fail(std::strerror(EISDIR), FailureKind::Io, EISDIR);
  return FileStamp{static_cast<std::uint64_t>(info.st_size), file_time_of(info.st_mtim), file_time_of(info.st_ctim),
                   static_cast<std::uint64_t>(info.st_dev), static_cast<std::uint64_t>(info.st_ino)};
}

}  // namespace vt::upload
