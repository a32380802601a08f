// The accounts view of the settings: the top-level server, sync_folder and hidden_domains of
// Settings belong to the active account (named by `active`); the account list keeps each
// account's own values. Also the process-wide id of the active account, for code that needs
// it without loading the settings.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "desktop/core/settings/settings_record.h"
#include "platform/known_folders.h"

namespace vt::core {

// Makes the record normalised: a blank `active` (empty or only Unicode white space) becomes
// "default", and the active id gets an entry built from the view when it has none. The
// entry of an id is the first account with exactly that id. Publishes the active id.
void normalise_settings(Settings& settings);

// Copies the view into the entry of the active id; its id and name stay. No entry: no change.
void store_active_account(Settings& settings);

// Replaces the published active id (ACTIVE_ACCOUNT); any text, the empty one included.
void set_active_account(std::string_view id);

// The published active id, or "default" while none (or the empty text) is published.
std::string active_account();

// The n-th default sync folder in the user's profile folder: "Varnotek CDN" for n 0 and 1,
// "Varnotek CDN <n>" from 2 on; the bare name when the profile folder is unknown. Whether
// it exists is not looked at. Bytes of the profile path that are not UTF-8 become U+FFFD.
std::string default_sync_folder(const platform::KnownFolders& folders, std::uint64_t n);

}  // namespace vt::core
