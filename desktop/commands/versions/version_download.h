// An earlier version of a file downloaded from the service into a file the user chose. The body
// streams into a temporary file beside the target, which replaces the target only once the whole
// version has arrived: a failed or cut download leaves the target as it was.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>

#include "base/result.h"

namespace vt::commands {

// The temporary file's name for `target_name`: the name without its extension (the text after
// its last ".", unless that "." is the first character), ".", `unique`, ".vtcdn-part".
std::string part_file_name(const std::string& target_name, const std::string& unique);

// GET {base}/files/versions/{id}/download with the running account's key into `target`. The
// temporary file is created exclusively under a name of its own, so overlapping saves never
// write into one file. Blocks.
Status download_to_file(std::int64_t version_id, const std::filesystem::path& target);

}  // namespace vt::commands
