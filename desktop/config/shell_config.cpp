/*
 * Assembles the client's configuration from build constants and a given page set.
 * generated_context joins the window record, the grants, the security policy and the updater and
 * package data into one value; the big-stack variant runs the same function and adds only the
 * thread and a Result.
 */
#include "desktop/config/shell_config.h"

#include "base/build_settings.h"
#include "webshell/big_stack.h"
#include "webshell/csp.h"

namespace vt::config {

webshell::WindowRecord main_window_record() {
  webshell::WindowRecord record;
  record.label = kMainWindow;
  record.page = "index.html";
  record.title = std::string(build::kProductName);
  record.inner_size = {960, 640};
  record.min_inner_size = webshell::Size{720, 480};
  record.centred = true;
  record.decorations = false;  // the page draws its own title bar
  record.resizable = true;
  record.maximizable = true;
  record.shadow = true;
  record.visible = false;  // start-up shows it unless the launch is quiet
  record.focus = true;
  record.create_at_start = false;
  return record;
}

std::vector<webshell::Grant> page_grants() {
  webshell::Grant grant;
  grant.windows = kClientWindows;
  grant.operations = {"app",    "events", "paths", "images",         "resources",      "menus",
                      "tray",   "webviews", "window-queries", "window-actions", "addresses"};
  grant.local_only = true;
  return {grant};
}

ClientConfig generated_context(const webshell::PageSet& pages) {
  ClientConfig config;
  webshell::ShellConfig& shell = config.shell;
  shell.identifier = std::string(build::kIdentifier);
  shell.product_name = std::string(build::kProductName);
  shell.version = std::string(build::kVersion);
  shell.windows = {main_window_record()};
  // Only the address is kept, so the page set must outlive the configuration and whatever copies
  // its shell part.
  shell.pages = &pages;
  // The policy is computed from this page set's script hashes, so pages and policy must come from
  // the same set.
  shell.content_security_policy = webshell::page_content_security_policy(build::kCdnBase, pages.script_hashes);
  shell.grants = page_grants();

  std::string endpoint(build::kUpdateEndpoint);
  config.updater.endpoints = {endpoint};
  config.updater.pubkey = std::string(build::kUpdatePublicKey);
  config.package = {std::string(build::kProductName), std::string(build::kVersion), "vtcdn-desktop"};
  return config;
}

Result<ClientConfig> create_context_on_big_stack(const webshell::PageSet& pages) {
  // Capturing pages by reference is sound because the caller waits for the thread to finish before
  // returning.
  return webshell::run_on_big_stack<ClientConfig>([&pages]() -> Result<ClientConfig> { return generated_context(pages); });
}

}  // namespace vt::config
