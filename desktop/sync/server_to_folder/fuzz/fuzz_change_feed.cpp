// libFuzzer entry for the change feed: a page of GET /sync/changes as the service might send
// it. Every record the reader accepts must land strictly under the sync folder, one plain name
// per level that a Linux file system holds, and its identity blob, when the layer can hold it,
// must read back as the same file, since the placeholder carries that blob for good.
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "desktop/sync/paths/paths.h"
#include "desktop/sync/server_to_folder/local_names.h"
#include "desktop/sync/tables/change_records.h"
#include "desktop/sync/tables/identity.h"

namespace {

const std::filesystem::path kFolder = "/home/user/Varnotek CDN";

void check_lies_under_folder(const vt::sync::Change& change) {
  const auto path = vt::sync::change_local_path(kFolder, change);
  // The name mapping makes every level plain: a record it cannot place is a file never shown.
  if (!path) std::abort();
  if (!vt::sync::path_is_under(*path, kFolder) || vt::sync::paths_equal(*path, kFolder)) std::abort();
  for (const auto& level : path->lexically_relative(kFolder)) {
    const std::string name = level.string();
    if (name.empty() || name == "." || name == ".." || name.size() > vt::sync::kLongestLocalName) std::abort();
  }
}

void check_identity_reads_back(const vt::sync::Change& change) {
  const vt::sync::Target target = vt::sync::change_identity_parts(change);
  const std::string blob = vt::sync::identity_blob(target, change.id);
  // The layer refuses a longer blob, so such a file is reported as one that could not be shown.
  if (blob.size() > vt::sync::kMaxIdentityBytes) return;
  const auto identity = vt::sync::parse_identity(blob);
  if (!identity || identity->target() != target || identity->i != change.id) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const auto page = vt::sync::parse_changes_page(std::string_view(reinterpret_cast<const char*>(data), size));
  if (!page) return 0;
  for (const auto& change : page->changes) {
    check_lies_under_folder(change);
    check_identity_reads_back(change);
  }
  return 0;
}
