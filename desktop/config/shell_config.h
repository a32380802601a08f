// The shell configuration of the desktop client: its identity, the one window the
// configuration declares ("main", created and shown by start-up), the content security policy
// of every page, what the pages may call of the shell, and the updater's settings.
#pragma once

#include <string>
#include <vector>

#include "base/result.h"
#include "webshell/page_set.h"
#include "webshell/permissions.h"
#include "webshell/shell.h"

namespace vt::config {

inline constexpr const char* kMainWindow = "main";

// The five windows the client ever creates; a page in any other window gets no shell operation.
inline const std::vector<std::string> kClientWindows = {"main", "send", "shot", "traymenu", "uninstall"};

struct UpdaterSettings {
  std::vector<std::string> endpoints;  // "{{target}}", "{{arch}}", "{{current_version}}" filled by the updater
  std::string pubkey;                  // the minisign public key of update signatures, Base64
  std::string install_mode = "passive";
};

struct PackageInfo {
  std::string name;
  std::string version;
  std::string package_name;
};

struct ClientConfig {
  webshell::ShellConfig shell;
  UpdaterSettings updater;
  PackageInfo package;
};

// The record of the window "main".
webshell::WindowRecord main_window_record();

// The one grant shared by the client's windows: local pages only, the operation groups the
// pages use; the clipboard, notifications, dialogs, updates, autostart, shortcuts and hiding or
// moving windows stay with the native side.
std::vector<webshell::Grant> page_grants();

// The whole configuration over the given page set.
ClientConfig generated_context(const webshell::PageSet& pages);

// generated_context on a thread with an 8 MiB stack, waited for.
Result<ClientConfig> create_context_on_big_stack(const webshell::PageSet& pages);

}  // namespace vt::config
