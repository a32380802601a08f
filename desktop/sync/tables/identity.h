// Which file on the service a local file stands for. Every file placeholder carries an identity
// blob (domain, folder, stored name, file id) that the cloud-files layer keeps with it; the
// identity cache covers the moment between an upload and the placeholder that carries the new
// blob; identity_for_path puts the file index, the cache and the blob together for the link and
// page commands. Also the public CDN address of a file.
#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"

namespace vt::platform {
class CloudFiles;
}

namespace vt::sync {

// A file's address on the service.
struct Target {
  std::string d;  // domain
  std::string f;  // folder inside the domain, may be empty
  std::string s;  // stored name; may itself hold further parts separated by "/"
  bool operator==(const Target&) const = default;
};

struct Identity {
  std::string d;
  std::string f;
  std::string s;
  std::int64_t i = 0;  // the file id on the service
  bool operator==(const Identity&) const = default;
  Target target() const { return {d, f, s}; }
};

// The layer keeps at most this many bytes of identity per placeholder; a longer blob is no
// blob of ours, and reading stops before looking at it.
inline constexpr std::size_t kMaxIdentityBytes = 4096;

// {"d":…,"f":…,"s":…,"i":…} compact, keys in this order; never fails.
std::string identity_blob(const Target& target, std::int64_t id);
// The blob as an Identity; a failure carries the reader's description of the first fault and
// where it stopped. Anything that does not read (a folder's "dir:" text, a damaged or
// oversized blob) is a failure, never a crash.
Result<Identity> parse_identity(std::string_view blob);
// The same object read for "d", "f" and "s" only ("i" may be absent).
Result<Target> parse_target(std::string_view blob);

// What a placeholder holds: its identity bytes (empty when the layer reports none, or more
// than kMaxIdentityBytes) and whether it is in sync.
struct PlaceholderIdentity {
  std::string identity;
  bool in_sync = false;
};
// Files only: a folder gives the layer's access-denied failure, as opening it as a file would.
Result<PlaceholderIdentity> read_placeholder_identity(platform::CloudFiles& cloud_files,
                                                      const std::filesystem::path& path);

// IDENTITY_CACHE: local path (as the writer gave it) -> Target. Emptied by every engine stop.
void identity_cache_put(const std::filesystem::path& path, Target target);
// Removes every entry whose path equals `path` case-insensitively (paths_equal_ci).
void identity_cache_remove_ci(const std::filesystem::path& path);
// Removes the entry of exactly this path.
void identity_cache_remove_exact(const std::filesystem::path& path);
std::optional<Target> identity_cache_find_ci(const std::filesystem::path& path);
std::optional<Target> identity_cache_find_exact(const std::filesystem::path& path);
std::vector<std::pair<std::filesystem::path, Target>> identity_cache_entries();
void identity_cache_clear();

// The Target of the service file a local path stands for: the file index, then the identity
// cache, then the placeholder's own blob (through `cloud_files` when given). Fails with "Файл
// не в папке Varnotek CDN: {name}" for a path outside SYNC_ROOT (when one is set) and "Файл
// ещё не загружен на CDN: {name}" when nothing resolves it.
Result<Target> identity_for_path(platform::CloudFiles* cloud_files, const std::filesystem::path& path);

// The public CDN base, "/", then the domain, the folder and the pieces of the stored name,
// each percent-encoded.
std::string cdn_url_of(const Target& target);
std::string cdn_url_of(const Target& target, std::string_view cdn_base);

}  // namespace vt::sync
