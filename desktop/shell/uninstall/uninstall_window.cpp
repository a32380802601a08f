#include "desktop/shell/uninstall/uninstall_window.h"

#include "base/build_settings.h"

namespace vt::shell {

webshell::WindowRecord uninstall_window_record(const std::filesystem::path& data_dir) {
  webshell::WindowRecord record;
  record.label = "uninstall";
  record.page = "setup/uninstall.html";
  record.title = std::string(build::kProductName);
  record.inner_size = {620, 460};
  record.decorations = false;  // the page draws its own title bar
  record.resizable = false;
  record.maximizable = false;
  record.data_dir = data_dir;
  return record;
}

Status open_uninstall_window(webshell::Shell& shell, const std::filesystem::path& data_dir) {
  auto window = shell.create_window(uninstall_window_record(data_dir));
  if (!window) return window.error();
  return ok();
}

webshell::CommandRouter uninstall_ipc(webshell::Shell*& shell) {
  webshell::CommandRouter router;
  router.add_sync("un_close", {}, [&shell](const webshell::Invocation&) -> Result<nlohmann::json> {
    if (shell) shell->quit();
    return nlohmann::json(nullptr);
  });
  return router;
}

}  // namespace vt::shell
