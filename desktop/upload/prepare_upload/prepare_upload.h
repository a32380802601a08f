// Which bytes go to the service for a file: the user's file itself, or a copy cleaned of image
// metadata (camera, location, text, timestamps) when the user asked for that. Preparation
// never fails: whenever cleaning is off, impossible or goes wrong, the user's own file is sent
// unchanged. The name sent to the service is always the user's file name, even for a copy.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>

#include "base/result.h"

namespace vt::upload {

// Files above this size are never cleaned: cleaning holds the file and its copy in memory.
inline constexpr std::uint64_t kMaxCleanSize = 209'715'200;

// The file to send, held for the duration of its upload. When it is a cleaned copy, dropping
// the record lets go of the copy (the file goes with its last owner in the process).
class PreparedUpload {
 public:
  PreparedUpload(std::filesystem::path path, bool is_temp);
  ~PreparedUpload();
  PreparedUpload(PreparedUpload&& other) noexcept;
  PreparedUpload& operator=(PreparedUpload&& other) noexcept;
  PreparedUpload(const PreparedUpload&) = delete;
  PreparedUpload& operator=(const PreparedUpload&) = delete;

  // The file whose bytes are sent: the user's file, or the cleaned copy.
  const std::filesystem::path& path() const { return path_; }
  // True when path() is a cleaned copy that this record holds.
  bool is_temp() const { return is_temp_; }
  // True when the service will hold other bytes than the local file. The uploads record it, so
  // that the user's original is never replaced by the service's (cleaned) copy.
  bool service_copy_differs() const { return is_temp_; }

 private:
  void release();

  std::filesystem::path path_;
  bool is_temp_ = false;
};

// What a preparation depends on besides the file.
struct PrepareContext {
  bool strip_meta = true;  // the user's choice
  // The private folder for copies; asked only when a copy is to be written.
  std::function<Result<std::filesystem::path>()> clean_folder;
};

// Prepares with STRIP_META_ON and the folder of clean_temp_copy().
PreparedUpload prepare_upload_bytes(const std::filesystem::path& path);
PreparedUpload prepare_upload_bytes(const std::filesystem::path& path, const PrepareContext& context);

// The extension of a file name that decides the cleaner, lower-cased: the text after the last
// "."; none for a name without one, a name whose only "." is its first character, and "..".
std::optional<std::string> file_extension(const std::filesystem::path& path);

}  // namespace vt::upload
