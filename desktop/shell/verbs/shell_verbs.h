// The file manager's verbs of the program in the registry layer's keys: written whole for the
// current sync folder and language, and removed by the uninstall switches.
#pragma once

#include <array>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"
#include "platform/registry.h"

namespace vt::shell {

struct VerbItem;

// The verb keys under the current user's hive, in the order they are removed.
inline constexpr std::array<std::string_view, 8> kShellVerbKeys = {
    "Software\\Classes\\*\\shell\\VarnotekCDN.CopyLink",
    "Software\\Classes\\*\\shell\\VarnotekCDN.CopySignedLink",
    "Software\\Classes\\*\\shell\\VarnotekCDN.Share",
    "Software\\Classes\\*\\shell\\VarnotekCDN.Versions",
    "Software\\Classes\\*\\shell\\VarnotekCDN.QrCode",
    "Software\\Classes\\*\\shell\\VarnotekCDN.Upload",
    "Software\\Classes\\SystemFileAssociations\\image\\shell\\VarnotekCDN.Thumb",
    "Software\\Classes\\*\\shell\\VarnotekCDN.CopyAs",
};

// Deletes each verb key with its subtree; a key that is missing or cannot go is skipped.
void remove_shell_verbs(platform::Registry& registry);

// A plain verb: MUIVerb, Icon, AppliesTo and its "command" as `"{exe}" {switch} "%1"`.
Status write_verb_key(platform::Registry& registry, const std::string& key, const std::string& applies_to,
                      const std::string& label, const std::string& exe, const std::string& switch_text);
// A plain verb that applies inside the folder (its trailing backslashes left out).
Status write_folder_verb(platform::Registry& registry, const std::string& key, const std::string& folder,
                         const std::string& label, const std::string& exe, const std::string& switch_text);
// A submenu verb rewritten whole, with its items numbered 01, 02, ... below "shell".
Status write_submenu_verb(platform::Registry& registry, const std::string& key, const std::string& folder,
                          const std::string& label, const std::string& exe, const std::vector<VerbItem>& items);

// The eight verbs in their order, labels translated now; the first failing verb stops the
// sequence and nothing written before it is undone.
Status write_registry_verbs(platform::Registry& registry, const std::string& folder, const std::string& exe);

// shell.json of a packaged build in `folder`: compact, keys sorted, written through a temporary
// file so that it is always whole.
Status write_shell_json(const std::filesystem::path& folder, const std::string& sync_folder);

}  // namespace vt::shell
