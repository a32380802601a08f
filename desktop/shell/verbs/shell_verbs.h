// The file manager's verbs of the program, as far as removing them goes.
#pragma once

#include <array>
#include <string_view>

#include "platform/registry.h"

namespace vt::shell {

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

}  // namespace vt::shell
