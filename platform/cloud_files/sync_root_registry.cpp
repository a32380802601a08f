/*
 * Keeps the sync root records in a JSON file and answers lookups by id or by path. Each public
 * operation takes the mutex and then works through load_locked, which hands out a copy of the
 * cached list. Changes are made to that copy and become visible only once save_locked has replaced
 * the file and then the cache. The mutex is not recursive, so the _locked helpers rely on the
 * caller holding it and must not call the public methods.
 */
#include "platform/cloud_files/sync_root_registry.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <fstream>
#include <nlohmann/json.hpp>

#include "platform/cloud_files/cf_errors.h"

namespace vt::platform {
namespace {

using nlohmann::json;

// Enums are stored as plain numbers, so renumbering an enumerator changes the meaning of existing
// files. The keys must match those from_json reads.
json to_json(const SyncRootInfo& r) {
  return json{{"id", r.id},
              {"path", r.path},
              {"display_name", r.display_name_resource},
              {"icon", r.icon_resource},
              {"hydration_policy", static_cast<std::uint32_t>(r.hydration_policy)},
              {"hydration_policy_modifier", r.hydration_policy_modifier},
              {"population_policy", static_cast<std::uint32_t>(r.population_policy)},
              {"in_sync_policy", r.in_sync_policy},
              {"hardlink_policy", static_cast<std::uint32_t>(r.hardlink_policy)},
              {"show_siblings_as_group", r.show_siblings_as_group},
              {"version", r.version},
              {"protection_mode", static_cast<std::uint32_t>(r.protection_mode)},
              {"allow_pinning", r.allow_pinning}};
}

// Every key is required: at() throws when one is missing, and load_locked then reports the whole
// file as corrupt. A newly added field therefore needs a default here if existing files are to
// stay readable.
SyncRootInfo from_json(const json& j) {
  SyncRootInfo r;
  r.id = j.at("id").get<std::string>();
  r.path = j.at("path").get<std::string>();
  r.display_name_resource = j.at("display_name").get<std::string>();
  r.icon_resource = j.at("icon").get<std::string>();
  r.hydration_policy = static_cast<StorageProviderHydrationPolicy>(j.at("hydration_policy").get<std::uint32_t>());
  r.hydration_policy_modifier = j.at("hydration_policy_modifier").get<std::uint32_t>();
  r.population_policy = static_cast<StorageProviderPopulationPolicy>(j.at("population_policy").get<std::uint32_t>());
  r.in_sync_policy = j.at("in_sync_policy").get<std::uint32_t>();
  r.hardlink_policy = static_cast<StorageProviderHardlinkPolicy>(j.at("hardlink_policy").get<std::uint32_t>());
  r.show_siblings_as_group = j.at("show_siblings_as_group").get<bool>();
  r.version = j.at("version").get<std::string>();
  r.protection_mode = static_cast<StorageProviderProtectionMode>(j.at("protection_mode").get<std::uint32_t>());
  r.allow_pinning = j.at("allow_pinning").get<bool>();
  return r;
}

}  // namespace

// Comparing components rather than characters keeps "/a/bc" out of "/a/b", since "bc" differs from
// "b". Equal paths count as within, and a path shorter than the root does not.
bool path_is_within(const std::filesystem::path& path, const std::filesystem::path& root) {
  auto p = path.begin(), r = root.begin();
  for (; r != root.end(); ++r, ++p) {
    if (r->empty()) continue;  // the empty last element of a root written with a trailing "/"
    if (p == path.end() || *p != *r) return false;
  }
  return true;
}

SyncRootRegistry::SyncRootRegistry(std::filesystem::path state_dir) : file_(std::move(state_dir) / "sync_roots.json") {}

Result<std::vector<SyncRootInfo>> SyncRootRegistry::load_locked() const {
  if (cache_) return *cache_;
  std::vector<SyncRootInfo> roots;
  std::ifstream in(file_, std::ios::binary);
  // A file that cannot be opened counts as an empty list, which is cached like any other result.
  if (!in) {
    cache_ = roots;
    return roots;
  }
  // The false argument turns parse exceptions off; malformed text yields a discarded value, tested
  // next.
  json doc = json::parse(in, nullptr, false);
  if (doc.is_discarded() || !doc.is_array()) return win32_failure(ERROR_CLOUD_FILE_METADATA_CORRUPT);
  try {
    for (const auto& item : doc) roots.push_back(from_json(item));
  } catch (const json::exception&) {
    return win32_failure(ERROR_CLOUD_FILE_METADATA_CORRUPT);
  }
  // The cache is filled only after every record has converted, so a corrupt file is never cached
  // and is read again on the next call.
  cache_ = roots;
  return roots;
}

Status SyncRootRegistry::save_locked(const std::vector<SyncRootInfo>& roots) const {
  std::error_code ec;
  std::filesystem::create_directories(file_.parent_path(), ec);
  if (ec) return win32_failure(win32_from_errno(ec.value()));
  // Starting from an explicit array makes an empty list save as [], where a default json value
  // would be null and be rejected on loading.
  json doc = json::array();
  for (const auto& root : roots) doc.push_back(to_json(root));
  const std::string text = doc.dump(1);
  const auto temp = std::filesystem::path(file_.string() + ".tmp");
  int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (fd < 0) return win32_failure(win32_from_errno(errno));
  bool written = ::write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size()) && ::fsync(fd) == 0;
  // Saved before close(), which may overwrite errno.
  int error = errno;
  ::close(fd);
  if (!written) return win32_failure(win32_from_errno(error));
  // The rename comes after the fsync, so the real name never points at half-written text. The
  // temporary file sits in the same directory, which keeps the rename within one file system.
  if (::rename(temp.c_str(), file_.c_str()) != 0) return win32_failure(win32_from_errno(errno));
  cache_ = roots;
  return ok();
}

Result<SyncRootInfo> SyncRootRegistry::register_root(const SyncRootInfo& info) {
  if (info.id.empty()) return win32_failure(ERROR_INVALID_PARAMETER);
  std::error_code ec;
  // canonical() also fails for a missing folder, so that case returns here with its errno
  // translated.
  const std::filesystem::path canonical = std::filesystem::canonical(info.path, ec);
  if (ec) return win32_failure(win32_from_errno(ec.value()));
  if (!std::filesystem::is_directory(canonical, ec)) return win32_failure(ERROR_PATH_NOT_FOUND);

  // The lock is held from load to save; otherwise two concurrent registrations could each save a
  // list lacking the other's record.
  std::lock_guard lock(mutex_);
  auto roots = load_locked();
  if (!roots) return roots.error();
  for (const auto& other : *roots) {
    // Its own earlier record is no conflict, so an id may move to a folder inside or around its
    // previous one.
    if (other.id == info.id) continue;
    // Both directions are needed: with "/a/b" registered, the first test refuses "/a/b/c" and the
    // second refuses "/a".
    if (path_is_within(canonical, other.path) || path_is_within(other.path, canonical))
      return win32_failure(ERROR_CLOUD_FILE_INVALID_REQUEST);
  }
  SyncRootInfo stored = info;
  stored.path = canonical.string();
  std::erase_if(*roots, [&](const SyncRootInfo& r) { return r.id == info.id; });
  roots->push_back(stored);
  if (auto saved = save_locked(*roots); !saved) return saved.error();
  return stored;
}

Status SyncRootRegistry::unregister_root(const std::string& id) {
  std::lock_guard lock(mutex_);
  auto roots = load_locked();
  if (!roots) return roots.error();
  auto before = roots->size();
  std::erase_if(*roots, [&](const SyncRootInfo& r) { return r.id == id; });
  // An unchanged size means no record had this id, and the file is left unwritten.
  if (roots->size() == before) return win32_failure(ERROR_NOT_FOUND);
  return save_locked(*roots);
}

std::optional<SyncRootInfo> SyncRootRegistry::find_by_id(const std::string& id) const {
  std::lock_guard lock(mutex_);
  auto roots = load_locked();
  // A load error looks the same to the caller as an id that is not registered.
  if (!roots) return std::nullopt;
  for (const auto& r : *roots)
    if (r.id == id) return r;
  return std::nullopt;
}

std::optional<SyncRootInfo> SyncRootRegistry::find_for_path(const std::filesystem::path& path) const {
  // Purely lexical: "/a/x/../b" becomes "/a/b", but symlinks are not resolved, while stored paths
  // are canonical.
  const auto normal = path.lexically_normal();
  std::lock_guard lock(mutex_);
  auto roots = load_locked();
  if (!roots) return std::nullopt;
  // register_root refuses nested folders, so at most one record it stored can match and the order
  // does not matter.
  for (const auto& r : *roots)
    if (path_is_within(normal, r.path)) return r;
  return std::nullopt;
}

std::vector<SyncRootInfo> SyncRootRegistry::all() const {
  std::lock_guard lock(mutex_);
  auto roots = load_locked();
  return roots ? *roots : std::vector<SyncRootInfo>{};
}

}  // namespace vt::platform
