/*
 * Runs a table of command lines through entry_mode and compares the chosen mode, turned into text,
 * with the expected one.
 */
#include "desktop/core/lib/launch/entry_switches.h"

#include <gtest/gtest.h>

namespace vt::core {
namespace {

// Flattens the variant to one string, so a row can check the mode and its payload together, as in
// "window:/opt/v".
std::string describe(const EntryMode& mode) {
  if (auto* silent = std::get_if<SilentUninstall>(&mode)) return silent->forget_keys ? "silent+forget" : "silent";
  if (std::holds_alternative<UninstallLauncher>(mode)) return "launcher";
  if (auto* window = std::get_if<UninstallWindow>(&mode)) return "window:" + window->install_dir;
  return "client";
}

TEST(EntryMode, SwitchesInTheirOrder) {
  struct Case {
    Arguments args;
    std::string expected;
  };
  // Precedence does not follow position: "--uninstall" wins even when it comes last.
  // "--uninstall-run" takes the next argument whatever it is, so "--autostart" becomes the folder,
  // and when repeated its first occurrence counts.
  const Case cases[] = {
      {{"p"}, "client"},
      {{"p", "--uninstall"}, "silent"},
      {{"p", "--forget-key", "x", "--uninstall"}, "silent+forget"},
      {{"p", "--forget-key"}, "client"},
      {{"p", "--uninstall-ui", "--uninstall"}, "silent"},
      {{"p", "--uninstall-run", "/opt/v", "--uninstall-ui"}, "launcher"},
      {{"p", "--uninstall-run", "/opt/v"}, "window:/opt/v"},
      {{"p", "--uninstall-run", "/opt/a", "--uninstall-run", "/opt/b"}, "window:/opt/a"},
      {{"p", "--uninstall-run", "--autostart"}, "window:--autostart"},
      {{"p", "--uninstall-run"}, "client"},
      {{"p", "--Uninstall"}, "client"},
      {{"p", "--uninstall=yes"}, "client"},
      {{"p", "--uninstall-u"}, "client"},
      {{"--uninstall"}, "silent"},  // the program path is searched too
  };
  for (const auto& c : cases) {
    std::string shown;
    for (const auto& a : c.args) shown += a + " ";
    EXPECT_EQ(describe(entry_mode(c.args)), c.expected) << shown;
  }
}

}  // namespace
}  // namespace vt::core
