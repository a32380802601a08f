// Web contexts of the GTK shell: one per web-data folder, each serving the page set (with the
// content security policy on HTML) and the program's own schemes, all registered as secure.
// Internal to the shell.
#pragma once

#include <webkit2/webkit2.h>

#include <filesystem>
#include <map>

#include "webshell/backend.h"

namespace vt::webshell {

class WebContexts {
 public:
  explicit WebContexts(ShellCore& core) : core_(core) {}
  ~WebContexts();
  WebContexts(const WebContexts&) = delete;
  WebContexts& operator=(const WebContexts&) = delete;

  // The context whose web data lives in `own_dir` (or the shell's data folder when empty).
  WebKitWebContext* for_folder(const std::filesystem::path& own_dir);

 private:
  ShellCore& core_;
  std::map<std::filesystem::path, WebKitWebContext*> contexts_;
};

}  // namespace vt::webshell
