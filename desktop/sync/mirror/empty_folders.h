// Folders on the service outlive their files: once the user deleted a folder in the sync folder
// (or moved one away) and its files went, the folder itself is removed on the service, a few
// seconds later, when the file index shows nothing left in it.
#pragma once

#include <string>
#include <string_view>

namespace vt::sync {

// Letters, digits and "-._~" stay; every other byte becomes "%" and two upper-case hex digits.
std::string percent_encode_query(std::string_view text);

// On a thread of its own, after the delay: DELETE /folders/{domain}/{folder} when the index
// lists no file there. A folder name the service's rule refuses starts nothing.
void spawn_empty_folder_cleanup(std::string domain, std::string folder);
// The same for a subfolder path ("2024/jan") below domain and folder.
void spawn_empty_subfolder_cleanup(std::string subfolder, std::string domain, std::string folder);

// The bodies the threads run, after their delay. Each skips its request when the index was never
// filled (nothing known is not the same as nothing there) or the account it was asked under is no
// longer the running one.
void delete_empty_folders(const std::string& domain, const std::string& folder);
void delete_empty_subfolders(const std::string& subfolder, const std::string& domain, const std::string& folder);

}  // namespace vt::sync
