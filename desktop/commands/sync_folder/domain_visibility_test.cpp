/*
 * Checks the domain list and the hiding of domains against a cloud files layer and a real folder
 * tree in the fixture's temporary directory. Tests about the list and the saved entries work
 * without a sync root; those about files call make_root first and build placeholders with in_sync.
 * Results are read from the disk, the log texts, and the fixture's record of forgotten, marked and
 * unmarked items.
 */
#include "desktop/commands/sync_folder/domain_visibility.h"

#include "desktop/commands/dispatcher/commands_test_fixture.h"
#include "platform/cloud_files/sync_root_id.h"

namespace vt::commands {
namespace {

namespace fs = std::filesystem;
using nlohmann::ordered_json;
using testing::CommandsTest;

// Until make_root has run the engine reports no sync root, so hiding a domain saves and forgets it
// but touches no folder.
class DomainVisibility : public CommandsTest {
 protected:
  // A registered sync folder with the domain's folder in it, as the running engine keeps it.
  void make_root() {
    root = temp.path() / "home" / "Varnotek CDN";
    fs::create_directories(root);
    platform::SyncRootInfo info;
    info.id = platform::sync_root_id_for(*layer, "default");
    info.path = root.string();
    // In a helper a failed ASSERT leaves only the helper; the test that called it goes on, already
    // marked as failed.
    ASSERT_TRUE(layer->register_sync_root(info));
    // This is the path the engine's sync_root seam reports to the command.
    record.root = root;
  }
  // Makes an in-sync placeholder of either kind: with downloaded set, a real four-byte file
  // converted in place, otherwise a bare entry that claims 100 bytes and has no content on disk.
  // The parent folder has to exist already.
  void in_sync(const fs::path& path, bool downloaded) {
    if (downloaded) {
      std::ofstream(path) << "data";
      ASSERT_TRUE(layer->convert_to_placeholder(path, "id", platform::CF_CONVERT_FLAG_MARK_IN_SYNC));
      return;
    }
    platform::PlaceholderCreateInfo entry;
    entry.relative_file_name = path.filename().string();
    entry.fs_metadata.file_size = 100;
    entry.file_identity = "id";
    entry.flags = platform::CF_PLACEHOLDER_CREATE_FLAG_MARK_IN_SYNC;
    ASSERT_TRUE(layer->create_placeholders(path.parent_path(), {&entry, 1}, platform::CF_CREATE_FLAG_NONE));
  }

  fs::path root;
};

TEST_F(DomainVisibility, DomainsAreListedByTheirLowerCaseWithTheHiddenOnesKept) {
  EXPECT_EQ(call("sync_domains").value, ordered_json::array());
  record.domains = {"Beta.example", "alpha.example", "beta.example", "Ёлка.рф"};  // byte order of the index
  save([](core::Settings& s) { s.hidden_domains = {"ALPHA.example", "gone.example"}; });
  auto rows = call("sync_domains");
  ASSERT_TRUE(rows.ok) << rows.error;
  // Compares the dumped text, so the order of rows and of keys counts. The hidden "ALPHA.example"
  // adds no row but flags "alpha.example", which keeps the index's spelling; "gone.example" is in
  // the hidden list only and still gets a row. "Ёлка.рф" comes last because its UTF-8 bytes are
  // above the Latin letters.
  EXPECT_EQ(rows.value.dump(), ordered_json::parse(R"([
      {"name": "alpha.example", "hidden": true},
      {"name": "Beta.example", "hidden": false},
      {"name": "beta.example", "hidden": false},
      {"name": "gone.example", "hidden": true},
      {"name": "Ёлка.рф", "hidden": false}])").dump());
  break_settings();
  EXPECT_FALSE(call("sync_domains").ok);
}

TEST_F(DomainVisibility, HidingKeepsOneEntryAndShowingAsksForAFullListing) {
  ASSERT_TRUE(call("set_domain_hidden", {{"domain", "example.com"}, {"hidden", true}}).ok);
  ASSERT_TRUE(call("set_domain_hidden", {{"domain", "example.com"}, {"hidden", true}}).ok);
  ASSERT_TRUE(call("set_domain_hidden", {{"domain", "Example.com"}, {"hidden", true}}).ok);
  EXPECT_EQ(settings().hidden_domains, (std::vector<std::string>{"Example.com"}));
  EXPECT_EQ(record.hidden.back(), (std::vector<std::string>{"Example.com"}));
  // The index is asked to forget the domain on each call, even when it was hidden already, and by
  // its lower-case form whatever spelling came in.
  EXPECT_EQ(record.forgotten, (std::vector<std::string>{"example.com", "example.com", "example.com"}));
  EXPECT_FALSE(sync::CURSOR_RESET.load());

  // This domain was never hidden, so the list stays the same, yet the full listing is still asked
  // for. Both flags are shared, so the checks also clear them.
  ASSERT_TRUE(call("set_domain_hidden", {{"domain", "other.com"}, {"hidden", false}}).ok);
  EXPECT_EQ(settings().hidden_domains, (std::vector<std::string>{"Example.com"}));
  EXPECT_TRUE(sync::CURSOR_RESET.exchange(false));
  EXPECT_TRUE(sync::WAKE.exchange(false));
  ASSERT_TRUE(call("set_domain_hidden", {{"domain", "EXAMPLE.COM"}, {"hidden", false}}).ok);
  EXPECT_TRUE(settings().hidden_domains.empty());
}

// In-sync placeholders go, downloaded or not; a file that exists only here, one with edits not
// uploaded and one whose upload was cleaned (the service holds other bytes) stay.
TEST_F(DomainVisibility, HidingRemovesOnlyWhatTheServiceHoldsAsItIs) {
  make_root();
  const fs::path folder = root / "site.example";
  fs::create_directories(folder / "img");
  in_sync(folder / "a.png", false);
  in_sync(folder / "img" / "b.png", true);
  in_sync(folder / "cleaned.jpg", true);
  // The file still counts as in sync, so this difference alone has to keep it.
  ASSERT_TRUE(layer->set_service_copy_differs(folder / "cleaned.jpg", true));
  in_sync(folder / "edited.txt", true);
  // Writing through the layer takes the placeholder out of sync, as an edit by the user would.
  ASSERT_TRUE(layer->write_file(folder / "edited.txt", 0, "mine"));
  std::ofstream(folder / "local.txt") << "only here";

  ASSERT_TRUE(call("set_domain_hidden", {{"domain", "site.example"}, {"hidden", true}}).ok);
  EXPECT_FALSE(fs::exists(folder / "a.png"));
  // The subfolder goes as well, since its one file was removed and nothing in it stayed.
  EXPECT_FALSE(fs::exists(folder / "img"));
  EXPECT_TRUE(fs::exists(folder / "cleaned.jpg"));
  EXPECT_TRUE(fs::exists(folder / "edited.txt"));
  EXPECT_TRUE(fs::exists(folder / "local.txt"));
  // The three that stayed are cleaned.jpg, edited.txt and local.txt; the removed files are not
  // part of the number.
  EXPECT_EQ(log_texts().front(),
            "warn Домен site.example скрыт из папки, но в ней остались файлы, которых нет на CDN: 3");
  // Every removal was marked as the program's own first.
  for (const fs::path& removed : {folder / "a.png", folder / "img" / "b.png", folder / "img"}) {
    EXPECT_NE(std::find(record.marked.begin(), record.marked.end(), removed.string()), record.marked.end())
        << removed;
  }
  // A mark is taken back only after a removal that failed, and none did.
  EXPECT_TRUE(record.unmarked.empty());
}

TEST_F(DomainVisibility, AFolderOfInSyncFilesGoesWholeAndOddNamesTouchNothing) {
  make_root();
  fs::create_directories(root / "pics.example");
  in_sync(root / "pics.example" / "a.png", false);
  in_sync(root / "pics.example" / "b.png", true);
  ASSERT_TRUE(call("set_domain_hidden", {{"domain", "pics.example"}, {"hidden", true}}).ok);
  EXPECT_FALSE(fs::exists(root / "pics.example"));
  // The number counts the two files, not the folder that went with them.
  EXPECT_EQ(log_texts().front(), "info Домен pics.example скрыт из папки, убрано файлов: 2");

  fs::create_directories(root / "keep" / "x");
  in_sync(root / "keep" / "x" / "c.png", false);
  // "keep/x" and, on Windows, "keep\x" lead to a folder that really exists, so joining them to the
  // root unchecked would remove c.png. The calls still succeed: such a name is saved, only the
  // folder step is left out.
  for (const char* odd : {"", "..", ".", "keep/x", "a:b", "keep\\x"}) {
    ASSERT_TRUE(call("set_domain_hidden", {{"domain", odd}, {"hidden", true}}).ok) << odd;
  }
  EXPECT_TRUE(fs::exists(root / "keep" / "x" / "c.png"));

  record.root.reset();  // the engine has never run
  // "keep" is a usable folder name and the folder exists, so here the absent root alone stops the
  // removal.
  ASSERT_TRUE(call("set_domain_hidden", {{"domain", "keep"}, {"hidden", true}}).ok);
  EXPECT_TRUE(fs::exists(root / "keep" / "x" / "c.png"));
}

}  // namespace
}  // namespace vt::commands
