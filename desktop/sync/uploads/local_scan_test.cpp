/*
 * Exercises the upload scan on a real temporary-style folder tree, checking which files become
 * jobs, which become problems and which are left out. The scanning tests write files through the
 * shared folder helper, then run passes that all use one scan memory, because a file must look the
 * same in two passes before it is judged. Most of them therefore need a first pass whose result is
 * empty or ignored. The folder rules and the pending-edit lookup are called directly, without a
 * scan. Expected messages are the Russian translations, so the language is set before each test.
 */
#include "desktop/sync/uploads/local_scan.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "base/fake_clock.h"
#include "desktop/core/i18n/i18n.h"
#include "desktop/sync/tables/change_records.h"
#include "desktop/sync/uploads/uploads_testing.h"
#include "desktop/upload/exclusions/exclusions.h"

namespace vt::sync {
namespace {

using testing::SyncFolder;

const std::string kRootText =
    "Файл лежит в корне. Положите его в папку внутри домена, например «example.com\\img»";
const std::string kFolderText = "Папка «{folder}» не подходит для CDN: только латиница в нижнем регистре, цифры, «-» и «_»";

// Builds the expected message by putting the name in place of the 8 characters of "{folder}". The
// placeholder must stay in the template, since replacing at a position that was not found throws.
std::string folder_text(const std::string& name) {
  std::string text = kFolderText;
  text.replace(text.find("{folder}"), 8, name);
  return text;
}

// The memory, known paths and clock live as long as one test, so successive scans in it act as
// successive passes of one client. Known paths start empty, which makes an ordinary file count as
// new unless a test adds an entry.
class LocalScan : public ::testing::Test {
 protected:
  void SetUp() override {
    core::set_current_language("ru");
    upload::apply_exclude_patterns({});
    upload::apply_hidden_domains({});
  }
  // Exclusions, hidden domains and local edits are kept outside the fixture, so whatever a test
  // put there would otherwise reach the next one.
  void TearDown() override {
    upload::apply_exclude_patterns({});
    upload::apply_hidden_domains({});
    local_edits_clear();
  }

  ScanResult scan() { return scan_local_for_uploads(memory_, folder_.layer(), folder_.root(), known_, clock_); }
  // Two passes, so that every unchanged file has settled.
  ScanResult settled_scan() {
    (void)scan();
    return scan();
  }
  // Paths are made relative to the root and sorted, so that expectations depend neither on where
  // the folder lies nor on the order of the walk.
  std::vector<std::string> job_names(const ScanResult& result) const {
    std::vector<std::string> names;
    for (const auto& job : result.jobs) names.push_back(job.path.lexically_relative(folder_.root()).string());
    std::sort(names.begin(), names.end());
    return names;
  }

  SyncFolder folder_;
  ScanMemory memory_;
  KnownPaths known_;
  FakeClock clock_;
};

TEST_F(LocalScan, ANewFileBecomesAJobOnceItHasStoppedChanging) {
  const auto photo = folder_.write("site/photos/2024/a.jpg", "jpeg");
  const auto flat = folder_.write("site/photos/b.jpg", "jpeg");
  const auto deep = folder_.write("site/photos/x/y/c.jpg", "jpeg");
  EXPECT_TRUE(scan().jobs.empty());

  ScanResult second = scan();
  ASSERT_EQ(second.jobs.size(), 3u);
  std::map<std::filesystem::path, UploadTarget> targets;
  for (const auto& job : second.jobs) targets[job.path] = job.target;
  EXPECT_EQ(targets[photo], UploadTarget(NewTarget{"site", "photos", "2024", "a.jpg"}));
  EXPECT_EQ(targets[flat], UploadTarget(NewTarget{"site", "photos", "", "b.jpg"}));
  EXPECT_EQ(targets[deep], UploadTarget(NewTarget{"site", "photos", "x/y", "c.jpg"}));
  // All three files hold 4 bytes, so the check holds whichever job comes first.
  EXPECT_EQ(second.jobs[0].size, 4u);

  // A file still being written waits until one pass finds it as the last one did.
  folder_.write("site/photos/b.jpg", "jpeg, longer now");
  // The rewrite takes b.jpg from 4 to 16 bytes, so it differs from what the last pass saw even if
  // the write time does not. The other two files are not held back by it.
  EXPECT_EQ(job_names(scan()), (std::vector<std::string>{"site/photos/2024/a.jpg", "site/photos/x/y/c.jpg"}));
  EXPECT_EQ(job_names(scan()).size(), 3u);
}

TEST_F(LocalScan, FolderRulesGiveTheFirstProblemThatApplies) {
  struct Case {
    std::vector<std::string> parts;
    std::uint64_t size;
    std::optional<std::string> problem;
  };
  const std::vector<std::string> eleven{"d", "f", "1", "2", "3", "4", "5", "6", "7", "8", "x.txt"};
  std::vector<std::string> twelve = eleven;
  // Eleven parts are the domain, the folder, 8 subfolders and the name. One more after the folder
  // makes 9 subfolders, the first depth refused.
  twelve.insert(twelve.begin() + 2, "0");
  // The order of the rules shows in the oversized root file, which gets the size message and not
  // the root one. Limits are tested on both sides: exactly the maximum size passes and one byte
  // more fails, a 48-letter folder passes and 49 fails. Only the second part must obey the naming
  // rule; the domain and subfolders may hold spaces and capitals.
  const Case cases[] = {
      {{"x.txt"}, 1, kRootText},
      {{"x.txt"}, kMaxUploadSize + 1, "Файл больше 500 МБ"},
      {{"d", "f", "x.bin"}, kMaxUploadSize, std::nullopt},
      {{"Dom", "x.txt"}, 1, "Файл лежит прямо в «Dom». Положите его в папку внутри домена"},
      {{"d", "Photos", "x.txt"}, 1, folder_text("Photos")},
      {{"d", "my img", "x.txt"}, 1, folder_text("my img")},
      {{"d", "_img", "x.txt"}, 1, folder_text("_img")},
      {{"d", "-img", "x.txt"}, 1, folder_text("-img")},
      {{"d", std::string(49, 'a'), "x.txt"}, 1, folder_text(std::string(49, 'a'))},
      {{"d", "trash", "x.txt"}, 1, folder_text("trash")},
      {{"d", "versions", "x.txt"}, 1, folder_text("versions")},
      {{"d", "tmp", "x.txt"}, 1, folder_text("tmp")},
      {{"d", "a", "x.txt"}, 1, std::nullopt},
      {{"d", std::string(48, 'a'), "x.txt"}, 1, std::nullopt},
      {{"d", "photos-2024", "x.txt"}, 1, std::nullopt},
      {{"Any Domain!", "img", "Sub Folder", "X Y.TXT"}, 1, std::nullopt},
      {eleven, 1, std::nullopt},
      {twelve, 1, "Слишком глубокая вложенность: не больше 8 подпапок"},
  };
  for (const auto& c : cases) {
    std::string label;
    for (const auto& part : c.parts) label += part + "/";
    EXPECT_EQ(folder_rule_problem(c.parts, c.size), c.problem) << label;
  }
}

TEST_F(LocalScan, AProblemIsReportedEveryPassUntilTheFileChanges) {
  const auto root_file = folder_.write("loose.txt", "x");
  const auto domain_file = folder_.write("site/loose.txt", "x");
  EXPECT_TRUE(scan().problems.empty());
  for (int pass = 0; pass < 2; ++pass) {
    ScanResult result = scan();
    ASSERT_EQ(result.problems.size(), 2u) << pass;
    std::map<std::filesystem::path, std::string> problems(result.problems.begin(), result.problems.end());
    EXPECT_EQ(problems[root_file], kRootText);
    EXPECT_EQ(problems[domain_file], "Файл лежит прямо в «site». Положите его в папку внутри домена");
    EXPECT_TRUE(result.jobs.empty());
  }
  // Edited: it waits one pass, then is tested again.
  folder_.write("loose.txt", "changed");
  // Only the file directly in the domain is reported here, as loose.txt has grown from 1 byte to 7
  // and must settle again.
  EXPECT_EQ(scan().problems.size(), 1u);
  EXPECT_EQ(scan().problems.size(), 2u);

  // Gone: nothing of it is remembered.
  std::filesystem::remove(root_file);
  std::filesystem::remove(domain_file);
  EXPECT_TRUE(scan().problems.empty());
  // Entries of files that a pass no longer meets are dropped, so the memory does not grow with
  // deleted files.
  EXPECT_TRUE(memory_.last_seen.empty());
  EXPECT_TRUE(memory_.known_problems.empty());
}

TEST_F(LocalScan, LeftOutNamesAttributesAndExclusions) {
  // Mixed-case names such as "Thumbs.DB" and "b.Part" show that letter case does not matter.
  const std::vector<std::string> skipped{
      "desktop.ini", "Thumbs.DB", "~$report.docx", ".~lock.odt#", "~WRL0001.tmp", "x.TMP", ".tmp", "a.crdownload",
      "b.Part", "c.partial", ".hidden.txt"};
  // Near misses: a skipped ending counts only at the very end of the name and as a whole, so
  // "a.tmp.jpg" and "a.partx" still go.
  const std::vector<std::string> kept{"part.txt", "tmp.jpg", "a.partx", "x", "~", "a.tmp.jpg"};
  for (const auto& name : skipped) folder_.write("site/img/" + name, "x");
  for (const auto& name : kept) folder_.write("site/img/" + name, "x");
  folder_.write("site/.git/config.txt", "x");
  folder_.write("site/img/.cache/in-hidden-folder.txt", "x");
  folder_.write("site/build/out.txt", "x");
  folder_.write("hidden-domain/img/a.txt", "x");
  folder_.write("elsewhere/real/file.txt", "x");
  // Links are not followed, whether to a folder or a file, so file.txt is expected once, under its
  // real path.
  std::filesystem::create_directory_symlink(folder_.root() / "elsewhere/real", folder_.root() / "site/linked");
  std::filesystem::create_symlink(folder_.root() / "elsewhere/real/file.txt", folder_.root() / "site/img/link.txt");
  upload::apply_exclude_patterns({"build"});
  upload::apply_hidden_domains({"hidden-domain"});

  std::vector<std::string> expected{"elsewhere/real/file.txt"};
  for (const auto& name : kept) expected.push_back("site/img/" + name);
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(job_names(settled_scan()), expected);
}

TEST_F(LocalScan, PlaceholdersAndKnownPathsGiveExistingTargets) {
  const Target edited_target{"site", "img", "sub/edited.txt"};
  const auto edited = folder_.write("site/img/sub/edited.txt", "one");
  folder_.make_in_sync(edited, edited_target, 7);
  const auto untouched = folder_.write("site/img/untouched.txt", "one");
  folder_.make_in_sync(untouched, {"site", "img", "untouched.txt"}, 8);
  const auto marker = folder_.write("site/img/marker.txt", "one");
  // This identity names no service file, so the placeholder gives no job even after the edit
  // below.
  ASSERT_TRUE(folder_.layer().convert_to_placeholder(marker, std::string("dir:"), platform::CF_CONVERT_FLAG_MARK_IN_SYNC));
  platform::PlaceholderCreateInfo cloud_only;
  cloud_only.relative_file_name = "cloud-only.txt";
  cloud_only.fs_metadata.file_size = 10;
  cloud_only.file_identity = identity_blob({"site", "img", "cloud-only.txt"}, 9);
  ASSERT_TRUE(folder_.layer().create_placeholders(folder_.root() / "site/img", {&cloud_only, 1},
                                                  platform::CF_CREATE_FLAG_NONE));
  const auto replaced = folder_.write("site/img/replaced.txt", "new file of a program");
  // The target comes from this entry and not from the path, hence the differing name "replaced
  // (1).txt".
  known_[replaced] = Target{"site", "img", "replaced (1).txt"};

  folder_.edit(edited, "two");
  folder_.edit(marker, "two");
  ScanResult result = settled_scan();
  std::map<std::filesystem::path, UploadTarget> targets;
  for (const auto& job : result.jobs) targets[job.path] = job.target;
  // Counted before the lookups below, because operator[] adds an entry for a missing path.
  EXPECT_EQ(targets.size(), 2u);
  EXPECT_EQ(targets[edited], UploadTarget(edited_target));
  EXPECT_EQ(targets[replaced], UploadTarget(Target{"site", "img", "replaced (1).txt"}));
}

TEST_F(LocalScan, AnExpiredProblemLetsTheFileGoAgain) {
  const auto file = folder_.write("site/img/a.txt", "x");
  ASSERT_EQ(settled_scan().jobs.size(), 1u);
  const auto seen = memory_.last_seen.at(file);
  // Size and time are copied from the last pass so that the problem fits the file as it is; with
  // other values the file would count as changed.
  memory_.known_problems[file] = KnownProblem{"upload failed", seen.size, seen.modified, clock_.steady_now() + std::chrono::seconds(60)};
  ScanResult held = scan();
  EXPECT_TRUE(held.jobs.empty());
  ASSERT_EQ(held.problems.size(), 1u);
  EXPECT_EQ(held.problems[0].second, "upload failed");
  clock_.advance(std::chrono::seconds(61));
  // One pass is enough, since the file itself has not changed and is still remembered as settled.
  EXPECT_EQ(scan().jobs.size(), 1u);
  EXPECT_FALSE(memory_.known_problems.contains(file));
}

// The lookup ignores case in folder names as well as the file name, but matches the whole path: an
// entry does not cover paths beneath it.
TEST_F(LocalScan, PendingLocalEditsMatchWithoutLetterCaseAndNotBelow) {
  local_edits_put("/S/site/img/Photo.JPG", Change{});
  EXPECT_TRUE(is_local_edit_pending("/S/site/img/photo.jpg"));
  EXPECT_TRUE(is_local_edit_pending("/S/SITE/img/Photo.JPG"));
  EXPECT_FALSE(is_local_edit_pending("/S/site/img/Photo.JPG/inner"));
  EXPECT_FALSE(is_local_edit_pending("/S/site/img/other.jpg"));
}

}  // namespace
}  // namespace vt::sync
