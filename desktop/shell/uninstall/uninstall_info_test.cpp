/*
 * Checks the counting walk, the page's information and the programs-folder test. The first two
 * work on real files and links in a temporary folder, with small lambdas standing for the record
 * lookup. The last needs no files, because it compares paths only as text; its environment is a
 * map in each table row. Expected counts depend on exactly which files a test creates, so adding
 * one means working the numbers out again.
 */
#include "desktop/shell/uninstall/uninstall_info.h"

#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <set>

#include "base/testing/temp_folder.h"
#include "platform/known_folders_fake.h"

namespace vt::shell {
namespace {

namespace fs = std::filesystem;
using vt::testing::TempFolder;

// Creates the missing parent folders too, so a test can name a deep path directly.
void touch_file(const fs::path& path) {
  fs::create_directories(path.parent_path());
  std::ofstream(path) << "x";
}

core::Account account(std::string id, std::string name, std::string folder) {
  core::Account a;
  a.id = std::move(id);
  a.name = std::move(name);
  a.sync_folder = std::move(folder);
  return a;
}

// Plain files count; what the layer has a record of (cloud-only files and settled ones), hidden
// files and links do not; a link to a folder is not walked.
TEST(LocalOnlyCount, OnlyPlainFilesTheLayerDoesNotKnow) {
  TempFolder temp;
  const fs::path sync = temp.path() / "Sync";
  touch_file(sync / "one.txt");
  touch_file(sync / "dom" / "two.txt");
  touch_file(sync / "dom" / "img" / "three.png");
  touch_file(sync / "dom" / "placeholder.bin");
  touch_file(sync / "cloud.bin");
  touch_file(sync / ".hidden");
  touch_file(sync / "dom" / ".git" / "config");  // inside a hidden folder, but itself a plain file
  touch_file(temp.path() / "elsewhere" / "a" / "b.txt");
  fs::create_directory_symlink(temp.path() / "elsewhere", sync / "junction");
  fs::create_symlink(sync / "one.txt", sync / "file-link");
  // "dom" and "dom/img" have records of their own, yet the files in them still count: the lookup
  // is not asked about folders.
  const std::set<std::string> records = {"dom/placeholder.bin", "cloud.bin", "dom", "dom/img"};

  // The four are one.txt, dom/two.txt, dom/img/three.png and dom/.git/config.
  EXPECT_EQ(local_only_count(sync, [&](const std::string& key) { return records.contains(key); }), 4u);
  // Without a lookup, dom/placeholder.bin and cloud.bin join the four.
  EXPECT_EQ(local_only_count(sync, {}), 6u);
  EXPECT_EQ(local_only_count(temp.path() / "missing", {}), 0u);
}

// Folders count as visited entries too: 3 folders and 40 files, cut after 20 entries.
TEST(LocalOnlyCount, StopsAtTheLimitOfVisitedEntries) {
  TempFolder temp;
  const fs::path sync = temp.path() / "Sync";
  // All subfolders hold the same number of files, so the cut-off count does not depend on the
  // order in which readdir returns them.
  for (int f = 0; f < 3; ++f) {
    fs::create_directories(sync / ("d" + std::to_string(f)));
    for (int i = 0; i < 13; ++i) std::ofstream(sync / ("d" + std::to_string(f)) / std::to_string(i));
  }
  std::ofstream(sync / "top");
  // 3 folders, 39 files in them and "top" make 43 entries. That just reaches the limit without
  // passing it, so the count is complete.
  EXPECT_EQ(local_only_count(sync, {}, 43), 40u);
  // The top folder's 4 entries, one subfolder's 13, then 3 of the next: 1 + 13 + 3 files.
  EXPECT_EQ(local_only_count(sync, {}, 20), 17u);
}

TEST(UninstallInfo, FoldersListedOnceBlankSkippedAllCounted) {
  TempFolder temp;
  const fs::path sync = temp.path() / "Sync";
  touch_file(sync / "a.txt");
  touch_file(sync / "b.txt");
  const std::string upper = temp.path().string() + "/SYNC";
  // One account for each case: a folder that exists, a blank one, a repeat in other letter case
  // and a missing one.
  std::vector<core::Account> accounts = {account("default", "Work", sync.string()),
                                         account("a2", "Home", "   "),
                                         account("a3", "Other", (temp.path() / "sync").string()),
                                         account("a4", "Missing", (temp.path() / "gone").string())};
  // "…/Sync" and "…/sync" are one folder; the first account names it.
  std::vector<fs::path> walked;
  auto info = uninstall_info(std::string("/opt/Varnotek CDN"), accounts, true, [&](const fs::path& folder) {
    // Notes each request for records, which shows which folders are about to be walked.
    walked.push_back(folder);
    return RecordedItem([](const std::string& key) { return key == "b.txt"; });
  });
  ASSERT_EQ(info.folders.size(), 2u);
  EXPECT_EQ(info.folders[0].path, sync.string());
  EXPECT_EQ(info.folders[0].name, "Work");
  EXPECT_TRUE(info.folders[0].exists);
  // Of the two files, b.txt has a record, which leaves a.txt.
  EXPECT_EQ(info.folders[0].local_only, 1u);
  EXPECT_FALSE(info.folders[1].exists);
  EXPECT_EQ(info.folders[1].local_only, 0u);
  // The repeat is dropped before its existence is checked, so it does not appear here either.
  EXPECT_EQ(walked, std::vector<fs::path>{sync});  // a missing folder is not walked
  // The blank and the repeated account are included, although only two folders are listed.
  EXPECT_EQ(info.accounts, 4u);
  // Comparing the whole text also fixes the order of the members.
  EXPECT_EQ(uninstall_info_json(info).dump(),
            R"({"folders":[{"path":")" + sync.string() + R"(","name":"Work","exists":true,"local_only":1},)"
            R"({"path":")" + (temp.path() / "gone").string() + R"(","name":"Missing","exists":false,"local_only":0}],)"
            R"("install_dir":"/opt/Varnotek CDN","machine":true,"accounts":4})");
}

TEST(UninstallInfo, NoInstallFolderAndBytesThatAreNoText) {
  // `machine` is passed as true but reported as false, because there is no install folder.
  auto none = uninstall_info(std::nullopt, {}, true, {});
  EXPECT_EQ(none.install_dir, "");
  EXPECT_FALSE(none.machine);
  auto odd = uninstall_info(std::string("/opt/\xff\xfe"), {}, false, {});
  // Each of the two bad bytes gets a replacement character of its own.
  EXPECT_EQ(odd.install_dir, "/opt/\xEF\xBF\xBD\xEF\xBF\xBD");
  // A plain dump() throws on invalid UTF-8, so this fails if a raw byte gets through.
  EXPECT_NO_THROW((void)uninstall_info_json(odd).dump());
}

TEST(IsUnderProgramFiles, WholeComponentsOfTheSetFolders) {
  platform::FakeKnownFolders folders;
  struct Case {
    std::map<std::string, std::string> env;
    std::string folder;
    bool machine;
  };
  // The "Extra" and "/optional" rows share a text prefix with a root but differ in a whole
  // component, which a plain string comparison would miss. The "/srv/apps/" row covers a root with
  // a trailing slash.
  const Case cases[] = {
      {{{"ProgramW6432", "C:/Program Files"}}, "C:/Program Files/Varnotek CDN", true},
      {{{"ProgramW6432", "C:/Program Files"}}, "C:/Program Files Extra/Varnotek CDN", false},
      {{{"ProgramFiles(x86)", "/opt/x86"}}, "/opt/x86/Varnotek CDN", true},
      {{{"ProgramFiles", "/srv/apps/"}}, "/srv/apps/Varnotek CDN", true},
      {{}, "/opt/Varnotek CDN", true},  // none set: the machine's programs folder
      {{}, "/optional/Varnotek CDN", false},
      {{}, "/home/u/.local/share/Varnotek CDN", false},
  };
  for (const auto& c : cases) {
    auto env = [&](std::string_view name) -> std::optional<std::string> {
      auto it = c.env.find(std::string(name));
      // An absent name must give no value; with an empty map, this is what leads to the fallback
      // folder.
      if (it == c.env.end()) return std::nullopt;
      return it->second;
    };
    // Prints the folder on failure, since all rows share this line.
    EXPECT_EQ(is_under_program_files(c.folder, env, folders), c.machine) << c.folder;
  }
}

}  // namespace
}  // namespace vt::shell
