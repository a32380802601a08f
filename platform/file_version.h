// The file version of our executables, which the setup program reads back from the client it
// installed. On Windows it is the version resource; our programs carry it as an ELF note (owner
// "Varnotek", type 1, the two 32-bit halves of a fixed file version: major << 16 | minor, then
// build << 16 | revision) that the build stamps with its own version.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "base/result.h"

namespace vt::platform {

struct FileVersion {
  uint16_t major = 0;
  uint16_t minor = 0;
  uint16_t build = 0;
  uint16_t revision = 0;

  // "major.minor.build": the form the setup compares; the revision is not part of it.
  std::string text() const;
  bool operator==(const FileVersion&) const = default;
};

// "a.b.c.d" (or "a.b.c", revision 0), each part at most 65535; nothing otherwise.
std::optional<FileVersion> parse_file_version(std::string_view text);

// The version note of `file`; nothing when the file cannot be read, is no ELF file, or has no
// such note (an executable without version information).
std::optional<FileVersion> read_file_version(const std::filesystem::path& file);

// Writes `version` into the note `file` carries, in place; fails when it has none.
Status stamp_file_version(const std::filesystem::path& file, FileVersion version);

}  // namespace vt::platform
