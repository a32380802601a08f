// remove_shell_verbs on the process's own registry. A header of its own, free of the registry
// layer's declarations, whose error constants clash with the credential layer's.
#pragma once

namespace vt::shell {

void remove_system_shell_verbs();

}  // namespace vt::shell
