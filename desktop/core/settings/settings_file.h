// The settings file on disk: read it whole, or replace it whole through a temporary file
// in the same folder so that a reader or a crash never meets a half-written file.
#pragma once

#include <filesystem>
#include <functional>
#include <string>
#include <string_view>

namespace vt::core {

struct SettingsFileRead {
  enum class State { Read, Absent, Failed };
  State state = State::Failed;
  std::string content;  // when Read
  int os_error = 0;     // when Failed: the errno value
};

// Absent only when the file (or a folder on its way) does not exist; every other failure,
// a folder in its place included, is Failed.
SettingsFileRead read_settings_file(const std::filesystem::path& path);

// Runs after the new content is on disk and before it replaces the old file; a non-zero
// errno value abandons the replacement. Tests use it to stand for a crash at that moment.
using BeforeReplace = std::function<int()>;

// Replaces the file with `content`; gives 0 or the errno value of the first failure, in
// which case the old file is untouched. The folder must exist. A file that nobody may
// write to is refused with EACCES even where the caller could rename over it. The new file
// keeps the old one's mode, and its owner and group where this process may set them.
int replace_settings_file(const std::filesystem::path& path, std::string_view content,
                          const BeforeReplace& before_replace = {});

}  // namespace vt::core
