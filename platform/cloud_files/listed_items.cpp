// The listing with placeholder states, for layers that have no cheaper way to give it.
#include "platform/cloud_files/cloud_files.h"

namespace vt::platform {

Result<std::vector<ListedItem>> CloudFiles::list_directory_states(const std::filesystem::path& folder) {
  auto listing = list_directory(folder);
  if (!listing) return listing.error();
  std::vector<ListedItem> items;
  items.reserve(listing->size());
  for (FindData& entry : *listing) {
    ListedItem item;
    const bool placeholder = (entry.file_attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0 &&
                             entry.reparse_tag == IO_REPARSE_TAG_CLOUD;
    if (placeholder) {
      // Gone or changed since the listing: shown as it was listed, not in sync.
      const auto path = folder / entry.name;
      if (auto info = get_placeholder_info(path)) item.in_sync = info->in_sync_state == CF_IN_SYNC_STATE_IN_SYNC;
      if (auto state = get_sync_state(path)) item.content_version = state->content_version;
      else item.in_sync = false;
    }
    item.find = std::move(entry);
    items.push_back(std::move(item));
  }
  return items;
}

}  // namespace vt::platform
