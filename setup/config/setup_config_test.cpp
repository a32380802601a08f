/*
 * Checks the setup's configuration first as plain data and then through a headless shell created
 * from it. The grants are tried both ways: directly against check_operation, and by page calls
 * that the created shell answers. The interface's own pages supply the logo, while a second page
 * set without one shows that the icon is optional.
 */
#include "setup/config/setup_config.h"

#include <gtest/gtest.h>

#include "pages/ui_pages.h"
#include "pages/webshell_test_pages.h"

namespace vt::setup {
namespace {

TEST(SetupConfig, OneFixedFramelessCentredWindowOnTheSetupPageUnderItsOwnPolicy) {
  const SetupContext context = setup_context(webshell::pages::ui_pages());
  const webshell::ShellConfig& shell = context.shell;
  EXPECT_EQ(shell.identifier, "com.varnotek.cdn.setup");
  EXPECT_EQ(shell.product_name, "Varnotek CDN Setup");
  // Compared with a literal, so raising the build's version means changing this text too.
  EXPECT_EQ(shell.version, "0.37.0");
  EXPECT_EQ(context.package.package_name, "vtcdn-setup");
  ASSERT_EQ(shell.windows.size(), 1u);
  const webshell::WindowRecord& main = shell.windows[0];
  EXPECT_EQ(main.label, "main");
  EXPECT_EQ(main.page, "setup/index.html");
  EXPECT_EQ(main.title, "Varnotek CDN");
  EXPECT_EQ(main.inner_size, (webshell::Size{620, 460}));
  EXPECT_FALSE(main.min_inner_size);
  EXPECT_TRUE(main.centred && main.visible && main.create_at_start);
  EXPECT_FALSE(main.decorations || main.resizable || main.maximizable);
  EXPECT_EQ(shell.content_security_policy,
            "default-src 'self'; connect-src ipc: ipc://localhost; img-src 'self' data:; style-src 'self'");
  // The window record names its page without a leading slash, but the page set is searched with
  // one.
  ASSERT_NE(webshell::find_exact(*shell.pages, "/setup/index.html"), nullptr);
}

TEST(SetupConfig, ThePageOfMainMayMinimiseCloseDragAndListenButNeitherMaximiseNorOpenDialogs) {
  const auto grants = setup_grants();
  const std::string app = "app://localhost";
  struct Case {
    const char* label;
    const char* origin;
    const char* operation;
    bool allowed;
  };
  // The refused operations fall outside the granted groups. The last two rows keep the origin and
  // a granted operation and change only the label: "second" is not covered, and "Main" shows that
  // labels are compared with regard to case.
  const Case cases[] = {
      {"main", "app://localhost", "window:minimize", true},
      {"main", "app://localhost", "window:close", true},
      {"main", "app://localhost", "window:start_dragging", true},
      {"main", "app://localhost", "event:listen", true},
      {"main", "app://localhost", "window:is_maximized", true},
      {"main", "app://localhost", "window:maximize", false},
      {"main", "app://localhost", "window:set_size", false},
      {"main", "app://localhost", "dialog:open", false},
      {"main", "app://localhost", "dialog:save", false},
      {"main", "app://localhost", "clipboard:write_text", false},
      {"main", "https://example.com", "window:minimize", false},
      {"second", "app://localhost", "window:minimize", false},
      {"Main", "app://localhost", "event:listen", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(bool(webshell::check_operation(grants, c.label, c.origin, app, c.operation)), c.allowed)
        << c.label << " " << c.origin << " " << c.operation;
  }
}

TEST(SetupConfig, TheShellCreatesTheWindowWhoseToggleOfMaximisationDoesNothing) {
  SetupContext context = setup_context(webshell::pages::ui_pages());
  context.shell.mode = webshell::ShellMode::Headless;
  webshell::ShellHooks hooks;
  // Answers whatever command reaches the program with the same text, so a reply of "program"
  // proves that the call got past the shell to this hook.
  hooks.commands = [](webshell::Invocation, webshell::Responder responder) { responder.resolve("program"); };
  // The configuration is moved from here, so context.shell must not be read afterwards.
  auto started = webshell::Shell::create(std::move(context.shell), std::move(hooks));
  ASSERT_TRUE(started) << started.error().message;
  webshell::Shell& shell = *started->shell;
  ASSERT_EQ(shell.window_labels(), std::vector<std::string>{"main"});
  // `operation` tells a shell operation, which needs a grant, from one of the program's own
  // commands. The reply is read as soon as simulate_page_call returns; an answer that has not come
  // by then counts as the failure "no answer".
  auto call = [&](bool operation, const std::string& name) {
    std::optional<webshell::Reply> got;
    shell.simulate_page_call({"main", shell.app_origin(), operation, name, nlohmann::json::object(), {}},
                             [&](webshell::Reply reply) { got = std::move(reply); });
    return got.value_or(webshell::Reply{false, nullptr, "no answer"});
  };
  // The toggle is granted and succeeds, yet the state stays unmaximised because the window is not
  // maximisable. The plain maximise below fails instead, for want of a grant.
  EXPECT_TRUE(call(true, "window:toggle_maximize").ok);
  EXPECT_FALSE(shell.window("main")->state()->maximized);
  EXPECT_FALSE(call(true, "window:maximize").ok);
  EXPECT_FALSE(call(true, "dialog:open").ok);
  EXPECT_EQ(call(false, "info").value, "program") << "the program's own commands pass without a grant";
  EXPECT_TRUE(call(true, "window:minimize").ok);
  EXPECT_TRUE(shell.window("main")->state()->minimized);
}

TEST(SetupConfig, TheLogoIsTheDefaultWindowIconAndAMissingOneLeavesNone) {
  const auto with_logo = setup_context(webshell::pages::ui_pages());
  ASSERT_TRUE(with_logo.shell.default_window_icon);
  EXPECT_EQ(with_logo.shell.default_window_icon->width, 96);
  EXPECT_EQ(with_logo.shell.default_window_icon->height, 96);
  // Four bytes for each pixel: 96 × 96 × 4 = 36864.
  EXPECT_EQ(with_logo.shell.default_window_icon->rgba.size(), 96u * 96u * 4u);

  EXPECT_FALSE(setup_context(webshell::pages::webshell_test_pages()).shell.default_window_icon);
  auto built = setup_context_on_big_stack(webshell::pages::ui_pages());
  ASSERT_TRUE(built);
  EXPECT_EQ(built->shell.windows.size(), 1u);
}

}  // namespace
}  // namespace vt::setup
