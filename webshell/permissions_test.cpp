#include "webshell/permissions.h"

#include <gtest/gtest.h>

namespace vt::webshell {
namespace {

const std::string kApp = "app://localhost";

// The desktop client's grant: five windows, local pages, these groups.
std::vector<Grant> client_grants() {
  return {Grant{{"main", "send", "shot", "traymenu", "uninstall"},
                {"app", "events", "paths", "images", "resources", "menus", "tray", "webviews",
                 "window-queries", "window-actions", "addresses"},
                true}};
}

TEST(Permissions, GrantIsCheckedByLabelOriginAndOperation) {
  struct Case {
    std::string label;
    std::string origin;
    std::string operation;
    bool allowed;
  };
  const Case cases[] = {
      {"main", kApp, "window:minimize", true},
      {"traymenu", kApp, "window:toggle_maximize", true},  // every window has the same grant
      {"shot", kApp, "window:start_dragging", true},
      {"send", kApp, "event:listen", true},
      {"uninstall", kApp, "window:close", true},
      {"main", kApp, "window:is_visible", true},
      {"main", kApp, "app:version", true},
      {"other", kApp, "event:listen", false},             // a label outside the five
      {"Main", kApp, "window:minimize", false},           // labels match exactly
      {"main", "https://evil.example", "window:minimize", false},  // remote page
      {"main", "", "window:minimize", false},
      {"main", kApp, "window:hide", false},               // native only
      {"main", kApp, "window:show", false},
      {"main", kApp, "window:set_size", false},
      {"main", kApp, "window:set_position", false},
      {"main", kApp, "clipboard:write_text", false},
      {"main", kApp, "dialog:open", false},
      {"main", kApp, "notification:notify", false},
      {"main", kApp, "updater:check", false},
      {"main", kApp, "autostart:enable", false},
      {"main", kApp, "global_shortcut:register", false},
      {"main", kApp, "opener:open_path", false},
      {"main", kApp, "no:such_operation", false},
  };
  for (const auto& c : cases) {
    Status status = check_operation(client_grants(), c.label, c.origin, kApp, c.operation);
    EXPECT_EQ(static_cast<bool>(status), c.allowed) << c.label << " " << c.origin << " " << c.operation;
    if (!status) {
      EXPECT_EQ(status.error().kind, FailureKind::Refused);
      EXPECT_NE(status.error().message.find(c.operation), std::string::npos);
    }
  }
}

TEST(Permissions, NativeOnlyOperationsStayClosedEvenWhenNamedInAGrant) {
  std::vector<Grant> grants = {Grant{{"main"}, {"window:hide", "clipboard:read_text"}, false}};
  EXPECT_FALSE(check_operation(grants, "main", kApp, kApp, "window:hide"));
  EXPECT_FALSE(check_operation(grants, "main", kApp, kApp, "clipboard:read_text"));
}

TEST(Permissions, RemoteOriginsOnlyWhereAGrantIsNotLocalOnly) {
  std::vector<Grant> grants = {Grant{{"help"}, {op::kEventListen.data()}, false}};
  EXPECT_TRUE(check_operation(grants, "help", "https://docs.example", kApp, "event:listen"));
  EXPECT_FALSE(check_operation(grants, "help", "https://docs.example", kApp, "window:close"));
}

TEST(Permissions, ProgramCommandsOnlyFromTheAppsOwnOrigin) {
  EXPECT_TRUE(check_program_command(kApp, kApp));
  for (const char* origin : {"https://evil.example", "app://evil", "", "null", "file://"}) {
    Status status = check_program_command(origin, kApp);
    EXPECT_FALSE(status) << origin;
    if (!status) {
      EXPECT_EQ(status.error().kind, FailureKind::Refused);
    }
  }
  // Even with no configured origin, an empty page origin is no match.
  EXPECT_FALSE(check_program_command("", ""));
}

TEST(Permissions, GroupsNameKnownOperations) {
  auto known = known_operations();
  for (const char* group : {"app", "events", "window-queries", "window-actions"}) {
    auto members = operation_group(group);
    EXPECT_FALSE(members.empty()) << group;
    for (auto member : members) {
      EXPECT_NE(std::find(known.begin(), known.end(), member), known.end()) << member;
    }
  }
  EXPECT_TRUE(operation_group("no-such-group").empty());
}

}  // namespace
}  // namespace vt::webshell
