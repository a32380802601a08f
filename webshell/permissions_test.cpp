/*
 * Tests the permission checks against one realistic grant and a few small ones. The first test
 * runs a table of calls through check_operation; the next two use a hand-made grant to single out
 * one rule, native-only refusal and remote origins. The last two cover program commands and the
 * group table.
 */
#include "webshell/permissions.h"

#include <gtest/gtest.h>

namespace vt::webshell {
namespace {

const std::string kAppOrigin = "app://localhost";

// The desktop client's grant: five windows, local pages, these groups.
std::vector<Grant> client_grants() {
  // The final true is local_only, which is what turns away the remote and empty origins in the
  // table below. "window:hide" and the other native-only names belong to none of these groups.
  return {Grant{{"main", "send", "shot", "traymenu", "uninstall"},
                {"app", "events", "paths", "images", "resources", "menus", "tray", "webviews",
                 "window-queries", "window-actions", "addresses"},
                true}};
}

TEST(Permissions, GrantIsCheckedByLabelOriginAndOperation) {
  // One call and its expected outcome; the app origin passed to the check is kAppOrigin in each
  // case.
  struct Case {
    std::string label;
    std::string origin;
    std::string operation;
    bool allowed;
  };
  const Case cases[] = {
      {"main", kAppOrigin, "window:minimize", true},
      {"traymenu", kAppOrigin, "window:toggle_maximize", true},  // every window has the same grant
      {"shot", kAppOrigin, "window:start_dragging", true},
      {"send", kAppOrigin, "event:listen", true},
      {"uninstall", kAppOrigin, "window:close", true},
      {"main", kAppOrigin, "window:is_visible", true},
      {"main", kAppOrigin, "app:version", true},
      {"other", kAppOrigin, "event:listen", false},             // a label outside the five
      {"Main", kAppOrigin, "window:minimize", false},           // labels match exactly
      {"main", "https://evil.example", "window:minimize", false},  // remote page
      {"main", "", "window:minimize", false},
      {"main", kAppOrigin, "window:hide", false},               // native only
      {"main", kAppOrigin, "window:show", false},
      {"main", kAppOrigin, "window:set_size", false},
      {"main", kAppOrigin, "window:set_position", false},
      {"main", kAppOrigin, "clipboard:write_text", false},
      {"main", kAppOrigin, "dialog:open", false},
      {"main", kAppOrigin, "notification:notify", false},
      {"main", kAppOrigin, "updater:check", false},
      {"main", kAppOrigin, "autostart:enable", false},
      {"main", kAppOrigin, "global_shortcut:register", false},
      {"main", kAppOrigin, "opener:open_path", false},
      {"main", kAppOrigin, "no:such_operation", false},
  };
  for (const auto& c : cases) {
    Status status = check_operation(client_grants(), c.label, c.origin, kAppOrigin, c.operation);
    EXPECT_EQ(static_cast<bool>(status), c.allowed) << c.label << " " << c.origin << " " << c.operation;
    if (!status) {
      EXPECT_EQ(status.error().kind, FailureKind::Refused);
      // The message must carry the operation's name, so a translation that loses the {operation}
      // placeholder fails here.
      EXPECT_NE(status.error().message.find(c.operation), std::string::npos);
    }
  }
}

TEST(Permissions, NativeOnlyOperationsStayClosedEvenWhenNamedInAGrant) {
  // The label matches, the operations are named outright and local_only is off, so the native-only
  // list is the one reason left to refuse.
  std::vector<Grant> grants = {Grant{{"main"}, {"window:hide", "clipboard:read_text"}, false}};
  EXPECT_FALSE(check_operation(grants, "main", kAppOrigin, kAppOrigin, "window:hide"));
  EXPECT_FALSE(check_operation(grants, "main", kAppOrigin, kAppOrigin, "clipboard:read_text"));
}

TEST(Permissions, RemoteOriginsOnlyWhereAGrantIsNotLocalOnly) {
  // data() can build the std::string here because kEventListen views a whole, null-terminated
  // literal.
  std::vector<Grant> grants = {Grant{{"help"}, {op::kEventListen.data()}, false}};
  EXPECT_TRUE(check_operation(grants, "help", "https://docs.example", kAppOrigin, "event:listen"));
  // The label and origin still pass; the refusal comes from the operation being absent from the
  // grant.
  EXPECT_FALSE(check_operation(grants, "help", "https://docs.example", kAppOrigin, "window:close"));
}

TEST(Permissions, ProgramCommandsOnlyFromTheAppsOwnOrigin) {
  EXPECT_TRUE(check_program_command(kAppOrigin, kAppOrigin));
  for (const char* origin : {"https://evil.example", "app://evil", "", "null", "file://"}) {
    Status status = check_program_command(origin, kAppOrigin);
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
  // Groups such as "paths" have no members and would fail the non-empty check below.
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
