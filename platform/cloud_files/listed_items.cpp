// The listing with placeholder records, for layers that have no cheaper way to give it.
#include "platform/cloud_files/cloud_files.h"

namespace vt::platform {

Result<std::vector<PlaceholderListing>> CloudFiles::list_placeholders(const std::filesystem::path& folder) {
  auto listed = list_directory(folder);
  if (!listed) return listed.error();
  std::vector<PlaceholderListing> items;
  items.reserve(listed->size());
  for (auto& data : *listed) {
    PlaceholderListing& item = items.emplace_back();
    if ((data.file_attributes & FILE_ATTRIBUTE_REPARSE_POINT) && data.reparse_tag == IO_REPARSE_TAG_CLOUD) {
      // Gone or changed since the listing: shown as it was listed, as no placeholder.
      const auto path = folder / data.name;
      auto info = get_placeholder_info(path);
      auto state = get_sync_state(path);
      if (info && state) {
        item.is_placeholder = true;
        item.file_identity = info->file_identity;
        item.in_sync = info->in_sync_state == CF_IN_SYNC_STATE_IN_SYNC;
        item.state = *state;
      }
    }
    item.data = std::move(data);
  }
  return items;
}

std::optional<FolderStamp> CloudFiles::folder_stamp(const std::filesystem::path&) { return std::nullopt; }
std::optional<FolderStamp> CloudFiles::tree_stamp(const std::filesystem::path&) { return std::nullopt; }

}  // namespace vt::platform
