// UPLOAD_SESSIONS: the resumable upload sessions of this process, one per local file, so that a
// later upload of an unchanged file to an unchanged target continues the service's session
// instead of sending every part again. Kept in memory only; the lock is held for one lookup,
// store or removal and never while a request is on its way.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

#include "base/result.h"

namespace vt::upload {

struct UploadSession {
  std::string fingerprint;  // the file and target when the session started
  std::string upload_id;    // the service's id of the session
  bool operator==(const UploadSession&) const = default;
};

// Paths are compared component by component, "/" and "\" alike, letters exactly.
std::optional<UploadSession> session_lookup(const std::filesystem::path& path);
// Replaces any session the path had.
void session_store(const std::filesystem::path& path, std::string fingerprint, std::string upload_id);
void session_forget(const std::filesystem::path& path);

// What the fingerprint of a file and its target is made of.
struct FingerprintTarget {
  std::string domain;
  std::string folder;
  std::optional<std::string> subpath;
  std::string file_name;
  std::optional<std::string> overwrite_url;  // the version tag it must still carry is left out
};

// What a file looks like on disk: its size, its last-write and change times as Windows file
// times (100 ns steps since 1601), and the file itself (device and inode). Other bytes of the
// same size with the last-write time put back (`cp -p`, `rsync -t`, `tar`) still change the
// change time or the inode.
struct FileStamp {
  std::uint64_t size = 0;
  std::uint64_t file_time = 0;
  std::uint64_t change_time = 0;
  std::uint64_t device = 0;
  std::uint64_t inode = 0;
  bool operator==(const FileStamp&) const = default;
};

// The file's stamp, then the target, joined by "|"; a missing subpath or overwrite address
// leaves its place empty.
std::string session_fingerprint(const FileStamp& stamp, const FingerprintTarget& target);

// The stamp of the file at `path` now, or the system's description of why it cannot be read
// (untranslated).
Result<FileStamp> read_file_stamp(const std::filesystem::path& path);

}  // namespace vt::upload
