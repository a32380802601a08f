#include "desktop/shell/verbs/shell_verbs.h"
#include "desktop/shell/verbs/system_verbs.h"

namespace vt::shell {

void remove_shell_verbs(platform::Registry& registry) {
  for (auto key : kShellVerbKeys) (void)registry.delete_tree(platform::Hive::HKEY_CURRENT_USER, key);
}

void remove_system_shell_verbs() { remove_shell_verbs(platform::system_registry()); }

}  // namespace vt::shell
