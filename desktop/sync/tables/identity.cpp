/*
 * Works out which service file a local path stands for and builds public addresses from the
 * result. identity_for_path asks the file index, the identity cache and the placeholder's blob in
 * turn, exact matches before case-blind ones, and the first answer wins. The cache is a plain list
 * under its own lock, searched from the front, and its functions hand out copies. cdn_url_of needs
 * only a Target and touches no shared state.
 */
#include "desktop/sync/tables/identity.h"

#include <mutex>

#include "base/build_settings.h"
#include "desktop/core/i18n/i18n.h"
#include "desktop/sync/paths/paths.h"
#include "desktop/sync/tables/file_index.h"
#include "platform/cloud_files/cf_errors.h"
#include "platform/cloud_files/cloud_files.h"

namespace vt::sync {
namespace {

std::mutex IDENTITY_CACHE_LOCK;
// Holds at most one entry per exact path, but spellings that differ in letter case may stand side
// by side; the case-blind search then gives the one added first.
std::vector<std::pair<std::filesystem::path, Target>> IDENTITY_CACHE;

// Used for the failure texts. A path ending in a separator has no file name and gives an empty
// text.
std::string name_of(const std::filesystem::path& path) {
  if (!path.has_filename()) return {};
  return path_string(path.filename());
}

// The characters that JavaScript's encodeURIComponent leaves as they are. Bytes of non-ASCII
// letters are not among them.
bool is_unreserved(unsigned char c) {
  if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9')) return true;
  switch (c) {
    case '-': case '_': case '.': case '!': case '~': case '*': case '\'': case '(': case ')': return true;
    default: return false;
  }
}

// Encodes byte by byte, so a UTF-8 letter gives one group per byte: "д" (D0 B4) becomes "%D0%B4".
// A "/" is encoded too, so a caller that wants it as a separator must split the text first.
void append_encoded(std::string& out, std::string_view part) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  for (unsigned char c : part) {
    if (is_unreserved(c)) {
      out += static_cast<char>(c);
    } else {
      out += '%';
      out += kHex[c >> 4];
      out += kHex[c & 0xF];
    }
  }
}

}  // namespace

Result<PlaceholderIdentity> read_placeholder_identity(platform::CloudFiles& cloud_files,
                                                      const std::filesystem::path& path) {
  auto attributes = cloud_files.get_file_attributes(path);
  if (!attributes) return attributes.error();
  // Checked before the placeholder is asked for, so a folder's own identity never comes back as a
  // file's.
  if (attributes->file_attributes & platform::FILE_ATTRIBUTE_DIRECTORY)
    return platform::win32_failure(platform::ERROR_ACCESS_DENIED);
  auto info = cloud_files.get_placeholder_info(path);
  if (!info) return info.error();
  PlaceholderIdentity out;
  // An oversized blob is left out without failing the call, so the sync state is still reported.
  if (!info->file_identity.empty() && info->file_identity.size() <= kMaxIdentityBytes) out.identity = info->file_identity;
  out.in_sync = info->in_sync_state == platform::CF_IN_SYNC_STATE_IN_SYNC;
  return out;
}

void identity_cache_put(const std::filesystem::path& path, Target target) {
  std::lock_guard lock(IDENTITY_CACHE_LOCK);
  for (auto& [key, value] : IDENTITY_CACHE) {
    // Compares the native text, so another spelling of the path gets an entry of its own.
    if (key.native() == path.native()) {
      value = std::move(target);
      return;
    }
  }
  IDENTITY_CACHE.emplace_back(path, std::move(target));
}

void identity_cache_remove_ci(const std::filesystem::path& path) {
  std::lock_guard lock(IDENTITY_CACHE_LOCK);
  std::erase_if(IDENTITY_CACHE, [&](const auto& entry) { return paths_equal_ci(entry.first, path); });
}

void identity_cache_remove_exact(const std::filesystem::path& path) {
  std::lock_guard lock(IDENTITY_CACHE_LOCK);
  std::erase_if(IDENTITY_CACHE, [&](const auto& entry) { return entry.first.native() == path.native(); });
}

std::optional<Target> identity_cache_find_exact(const std::filesystem::path& path) {
  std::lock_guard lock(IDENTITY_CACHE_LOCK);
  for (const auto& [key, target] : IDENTITY_CACHE)
    if (key.native() == path.native()) return target;
  return std::nullopt;
}

std::optional<Target> identity_cache_find_ci(const std::filesystem::path& path) {
  std::lock_guard lock(IDENTITY_CACHE_LOCK);
  for (const auto& [key, target] : IDENTITY_CACHE)
    if (paths_equal_ci(key, path)) return target;
  return std::nullopt;
}

std::vector<std::pair<std::filesystem::path, Target>> identity_cache_entries() {
  std::lock_guard lock(IDENTITY_CACHE_LOCK);
  return IDENTITY_CACHE;
}

void identity_cache_clear() {
  std::lock_guard lock(IDENTITY_CACHE_LOCK);
  IDENTITY_CACHE.clear();
}

Result<Target> identity_for_path(platform::CloudFiles* cloud_files, const std::filesystem::path& path) {
  const std::string name = name_of(path);
  // With no sync root set, the check is skipped and any path goes on to the lookups.
  if (auto root = sync_root(); root && !path_is_under(path, *root))
    return fail(core::tr("Файл не в папке Varnotek CDN: {name}", {{"name", name}}), FailureKind::NotFound);
  // The service can hold "Note.txt" and "note.txt" in one folder: what names this very path
  // comes before what names its case twin.
  if (auto indexed = file_index_find_exact_path(path)) return indexed->second.target();
  if (auto cached = identity_cache_find_exact(path)) return *cached;
  // Runs with neither the index lock nor the cache lock held. A failed read or an unreadable blob
  // is not reported; the search just goes on.
  if (cloud_files) {
    if (auto held = read_placeholder_identity(*cloud_files, path)) {
      // A blob without a domain or a stored name cannot name a file and is passed over; an empty
      // folder is allowed.
      if (auto identity = parse_identity(held->identity); identity && !identity->d.empty() && !identity->s.empty())
        return identity->target();
    }
  }
  // Case-blind matches come after the blob: if the index knows only "note.txt", a placeholder
  // "Note.txt" with its own blob must not be taken for it.
  if (auto indexed = file_index_find_by_path(path)) return indexed->second.target();
  if (auto cached = identity_cache_find_ci(path)) return *cached;
  return fail(core::tr("Файл ещё не загружен на CDN: {name}", {{"name", name}}), FailureKind::NotFound);
}

std::string cdn_url_of(const Target& target) { return cdn_url_of(target, build::kCdnBase); }

std::string cdn_url_of(const Target& target, std::string_view cdn_base) {
  std::string out(cdn_base);
  out += '/';
  append_encoded(out, target.d);
  out += '/';
  append_encoded(out, target.f);
  size_t start = 0;
  // Splits the stored name at "/" so that its separators stay while each piece is encoded:
  // "sub/Q?A.txt" adds "/sub/Q%3FA.txt". The body runs at least once, so a name without "/" is one
  // piece.
  for (;;) {
    out += '/';
    size_t end = target.s.find('/', start);
    append_encoded(out, std::string_view(target.s).substr(start, end == std::string::npos ? std::string::npos : end - start));
    if (end == std::string::npos) break;
    start = end + 1;
  }
  return out;
}

}  // namespace vt::sync
