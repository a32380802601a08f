/*
 * Checks the built configuration against literal values and then through the webshell functions
 * that interpret it. One test reads the identity and window record from the big-stack path, one
 * searches the policy text, and one runs the grants through check_operation. Changing a build
 * constant, a window size or an operation group therefore means changing the expectations here as
 * well.
 */
#include "desktop/config/shell_config.h"

#include <gtest/gtest.h>

#include "base/build_settings.h"
#include "pages/ui_pages.h"
#include "webshell/csp.h"

namespace vt::config {
namespace {

TEST(ShellConfig, IdentityAndTheMainWindow) {
  auto config = create_context_on_big_stack(webshell::pages::ui_pages());
  ASSERT_TRUE(config) << config.error().message;
  EXPECT_EQ(config->shell.identifier, "com.varnotek.cdn.desktop");
  EXPECT_EQ(config->shell.product_name, "Varnotek CDN");
  EXPECT_EQ(config->shell.version, "0.37.0");
  EXPECT_EQ(config->package.package_name, "vtcdn-desktop");
  ASSERT_EQ(config->shell.windows.size(), 1u);
  const auto& main = config->shell.windows[0];
  EXPECT_EQ(main.label, "main");
  EXPECT_EQ(main.page, "index.html");
  EXPECT_EQ(main.title, "Varnotek CDN");
  EXPECT_EQ(main.inner_size, (webshell::Size{960, 640}));
  EXPECT_EQ(main.min_inner_size, (webshell::Size{720, 480}));
  EXPECT_FALSE(main.decorations);
  EXPECT_FALSE(main.visible);
  EXPECT_FALSE(main.create_at_start);
  EXPECT_TRUE(main.centred);
  ASSERT_NE(config->shell.pages, nullptr);
  EXPECT_NE(webshell::find_exact(*config->shell.pages, "/index.html"), nullptr);
  EXPECT_EQ(config->updater.endpoints, (std::vector<std::string>{std::string(build::kUpdateEndpoint)}));
  EXPECT_EQ(config->updater.install_mode, "passive");
}

TEST(ShellConfig, PolicyNamesTheCdnAndEveryScript) {
  const auto& pages = webshell::pages::ui_pages();
  auto policy = generated_context(pages).shell.content_security_policy;
  // rfind with start position 0 can match only at the very beginning, so this is a prefix test:
  // the result is 0 on a match and npos otherwise.
  EXPECT_EQ(policy.rfind("default-src 'self'; connect-src ipc: ipc://localhost; img-src 'self' data: ", 0), 0u) << policy;
  EXPECT_NE(policy.find(webshell::origin_of(build::kCdnBase) + " shot: shot://localhost; style-src 'self'"),
            std::string::npos);
  // Without this, an empty hash list would let the loop below pass without checking anything.
  ASSERT_FALSE(pages.script_hashes.empty());
  for (auto hash : pages.script_hashes) EXPECT_NE(policy.find(hash), std::string::npos) << hash;
}

// Builds a table of 77 cases: five windows with 6 allowed and 9 refused operations each, plus two
// single refusals. The window group shows why both lists matter, as minimize passes while hide
// does not.
TEST(ShellConfig, PagesOfTheFiveWindowsShareOneGrant) {
  auto grants = page_grants();
  const std::string app = "app://localhost";
  struct Case {
    std::string window;
    std::string origin;
    std::string operation;
    bool allowed;
  };
  std::vector<Case> cases;
  for (const auto& window : kClientWindows) {
    for (auto op : {"window:minimize", "window:toggle_maximize", "window:close", "window:start_dragging",
                    "event:listen", "window:is_visible"}) {
      cases.push_back({window, app, op, true});
    }
    for (auto op : {"window:hide", "window:show", "window:set_position", "clipboard:write_text", "dialog:open",
                    "notification:notify", "updater:check", "global_shortcut:register", "opener:open_path"}) {
      cases.push_back({window, app, op, false});
    }
  }
  // Each of these two cases changes one thing in an allowed call, first the window label and then
  // the origin, so the refusal can come only from that change.
  cases.push_back({"popup", app, "event:listen", false});
  cases.push_back({"main", "https://evil.example", "event:listen", false});
  for (const auto& c : cases) {
    EXPECT_EQ(bool(webshell::check_operation(grants, c.window, c.origin, app, c.operation)), c.allowed)
        << c.window << " " << c.origin << " " << c.operation;
  }
}

}  // namespace
}  // namespace vt::config
