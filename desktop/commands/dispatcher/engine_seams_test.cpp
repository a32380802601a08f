/*
 * Runs page commands against the engine's real process-wide state and then reads that state
 * directly to see what they changed. The fixture swaps the recording seams for the connected ones
 * and gives the engine an empty file index and a folder of its own. Because the state outlives a
 * test, the index, the folder and the upload filters are cleared again afterwards.
 */
#include "desktop/commands/dispatcher/engine_seams.h"

#include "desktop/commands/dispatcher/commands_test_fixture.h"
#include "desktop/sync/paths/path_sets.h"
#include "desktop/sync/paths/paths.h"
#include "desktop/sync/tables/file_index.h"
#include "desktop/upload/exclusions/exclusions.h"
#include "platform/cloud_files/sync_root_id.h"

namespace vt::commands {
namespace {

namespace fs = std::filesystem;
using testing::CommandsTest;

// The commands over the engine's own state instead of the fixture's recorders.
class ConnectedEngine : public CommandsTest {
 protected:
  // The seams are replaced before any command is called. The index is cleared here as well as in
  // TearDown, so entries from a test outside this fixture cannot be counted.
  void SetUp() override {
    services.engine = engine_seams();
    root = temp.path() / "home" / "Varnotek CDN";
    fs::create_directories(root);
    sync::set_sync_root(root);
    sync::file_index_clear();
  }
  void TearDown() override {
    sync::file_index_clear();
    sync::set_sync_root(std::nullopt);
    upload::apply_hidden_domains({});
    upload::apply_exclude_patterns({});
  }

  fs::path root;
};

// The same domain is indexed under two spellings to show that listing keeps them apart while
// hiding treats them as one.
TEST_F(ConnectedEngine, HidingADomainForgetsItsIndexedFilesInAnyLetterCaseAndKeepsTheOthers) {
  platform::SyncRootInfo info;
  info.id = platform::sync_root_id_for(*layer, "default");
  info.path = root.string();
  ASSERT_TRUE(layer->register_sync_root(info));
  sync::file_index_put(1, {root / "Site.com" / "a.png", "Site.com", "", "a.png", {}, {}, 1});
  sync::file_index_put(2, {root / "site.com" / "b.png", "site.com", "", "b.png", {}, {}, 1});
  sync::file_index_put(3, {root / "other.org" / "c.png", "other.org", "", "c.png", {}, {}, 1});

  auto domains = call("sync_domains");
  ASSERT_TRUE(domains.ok) << domains.error;
  // The order ignores letter case: by bytes "Site.com" would come before "other.org", as capitals
  // sort first.
  EXPECT_EQ(domains.value.dump(),
            R"([{"name":"other.org","hidden":false},{"name":"Site.com","hidden":false},{"name":"site.com","hidden":false}])");

  // "SITE.com" equals neither stored spelling, so entries 1 and 2 go only if both sides are
  // folded; entry 3 stays. The hidden list then holds the folded "site.com".
  auto hidden = call("set_domain_hidden", {{"domain", "SITE.com"}, {"hidden", true}});
  ASSERT_TRUE(hidden.ok) << hidden.error;
  auto left = sync::file_index_copy();
  ASSERT_EQ(left.size(), 1u);
  EXPECT_EQ(left.begin()->first, 3);
  EXPECT_EQ(upload::hidden_domains(), std::vector<std::string>{"site.com"});
  EXPECT_TRUE(upload::is_domain_hidden("Site.com"));

  ASSERT_TRUE(call("set_domain_hidden", {{"domain", "SITE.com"}, {"hidden", false}}).ok);
  EXPECT_TRUE(upload::hidden_domains().empty());
}

TEST_F(ConnectedEngine, SettingsReachTheEngineAndTheStatusIsTheRunningEngines) {
  // Patterns are cleaned on the way in: "  *.TMP " loses its spaces and capitals, "# note" is
  // dropped as a comment, and the path ending in one backslash becomes "cache".
  ASSERT_TRUE(call("set_exclude", {{"patterns", {"  *.TMP ", "# note", "cache\\"}}}).ok);
  EXPECT_EQ(upload::exclude_patterns(), (std::vector<std::string>{"*.tmp", "cache"}));
  EXPECT_TRUE(upload::is_excluded_path("site/x.tmp"));

  ASSERT_TRUE(call("set_delete_guard", {{"limit", 7}}).ok);
  EXPECT_EQ(sync::DELETE_GUARD_LIMIT.load(), 7u);

  // Both values are process-wide, so they are set to a known start; were the period already 30,
  // the first call would change nothing and ask for no pass.
  sync::FREE_SPACE_RUN_NOW = false;
  sync::FREE_AFTER_DAYS = 0;
  ASSERT_TRUE(call("set_free_after", {{"days", 30}}).ok);
  EXPECT_EQ(sync::FREE_AFTER_DAYS.load(), 30u);
  // `exchange(false)` reads the flag and lowers it, so the second call is judged from a lowered
  // flag.
  EXPECT_TRUE(sync::FREE_SPACE_RUN_NOW.exchange(false)) << "a changed period asks for a pass";
  ASSERT_TRUE(call("set_free_after", {{"days", 30}}).ok);
  EXPECT_FALSE(sync::FREE_SPACE_RUN_NOW.load()) << "the same period asks for none";

  EXPECT_TRUE(call("sync_status").value.is_null()) << "no engine runs";
  {
    // The handle is shared state and is changed only under its mutex. The block ends the lock
    // before the command, which reads the same handle, is called.
    std::lock_guard lock(app.state.sync_mutex);
    app.state.sync.emplace();
    app.state.sync->engine_status->record.folder = root.string();
    app.state.sync->engine_status->record.files = 3;
  }
  auto status = call("sync_status");
  {
    // The made-up engine is removed before the ASSERT below, so a failure cannot leave it in the
    // application.
    std::lock_guard lock(app.state.sync_mutex);
    app.state.sync.reset();
  }
  ASSERT_TRUE(status.ok) << status.error;
  EXPECT_EQ(status.value["folder"], root.string());
  EXPECT_EQ(status.value["files"], 3);
  // The first member is checked because the status keeps the order in which it was built.
  EXPECT_EQ(status.value.begin().key(), "state");
}

}  // namespace
}  // namespace vt::commands
