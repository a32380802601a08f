/*
 * Builds the setup program's configuration as plain values: the window record and the grants go
 * into the shell's part, and a package part carries the same name and version. The page set is
 * only pointed to, so it must outlive the context and a shell made from it.
 */
#include "setup/config/setup_config.h"

#include "base/build_settings.h"
#include "webshell/big_stack.h"
#include "webshell/csp.h"
#include "webshell/png_image.h"

namespace vt::setup {

webshell::WindowRecord setup_window_record() {
  webshell::WindowRecord record;
  // The grant below names the same label; if the two differed, the page would lose its shell
  // operations.
  record.label = kSetupWindow;
  record.page = "setup/index.html";
  record.title = std::string(build::kProductName);
  record.inner_size = {620, 460};
  record.centred = true;
  record.decorations = false;  // the page draws its own title bar
  record.resizable = false;
  record.maximizable = false;
  record.visible = true;
  record.focus = true;
  record.create_at_start = true;
  return record;
}

std::vector<webshell::Grant> setup_grants() {
  webshell::Grant grant;
  grant.windows = {kSetupWindow};
  grant.operations = {"app",  "events", "paths",    "images",         "resources",
                      "menus", "tray",  "webviews", "window-queries", "window-actions"};
  grant.local_only = true;
  return {grant};
}

SetupContext setup_context(const webshell::PageSet& pages) {
  SetupContext context;
  webshell::ShellConfig& shell = context.shell;
  shell.identifier = "com.varnotek.cdn.setup";
  shell.product_name = "Varnotek CDN Setup";
  shell.version = std::string(build::kVersion);
  shell.windows = {setup_window_record()};
  shell.pages = &pages;
  shell.content_security_policy = webshell::setup_content_security_policy();
  shell.grants = setup_grants();
  shell.default_window_icon = webshell::page_set_logo(pages);
  // Copies the name and version out of the shell's part, so it has to come after they are set.
  context.package = {shell.product_name, shell.version, "vtcdn-setup"};
  return context;
}

Result<SetupContext> setup_context_on_big_stack(const webshell::PageSet& pages) {
  // Capturing by reference is sound because the call waits for the thread to end.
  return webshell::run_on_big_stack<SetupContext>([&pages]() -> Result<SetupContext> { return setup_context(pages); });
}

}  // namespace vt::setup
