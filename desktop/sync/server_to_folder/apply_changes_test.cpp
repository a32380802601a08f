/*
 * Tests for applying the service's change feed to the sync folder, run against a test service and
 * a cloud files layer that a fixture sets up. A typical test pulls once to fill the folder and the
 * file index, changes files on the service, on the local side or on both, pulls again, and then
 * compares the folder, the index, the sync states, the log and the reported conflicts. Reading a
 * file in between matters, because it downloads the content and so decides whether the file later
 * counts as cloud-only or as a local copy. Pulling after a restart begins with an empty index,
 * while a plain second pull goes on from the stored cursor. The last two tests leave the feed
 * aside and give unusual names straight to the path mapping and the apply step.
 */
#include "desktop/sync/server_to_folder/apply_changes.h"

#include <gtest/gtest.h>

#include <fstream>

#include "desktop/sync/engine_parts/relay_cloud_files_testing.h"
#include "desktop/sync/paths/paths.h"
#include "desktop/sync/server_to_folder/server_to_folder_testing.h"
#include "desktop/sync/tables/file_index.h"
#include "desktop/upload/exclusions/exclusions.h"

namespace vt::sync {
namespace {

class ApplyChanges : public testing::ServerToFolder {
 protected:
  // Hidden domains are set through a free function and not held by the fixture, so they are
  // cleared here; otherwise demo-blog would stay hidden for later tests in the same process.
  void TearDown() override {
    upload::apply_hidden_domains({});
    ServerToFolder::TearDown();
  }
  // Gives 0 for a path without an index entry, so a comparison with 0 is how the tests ask whether
  // a file is indexed.
  std::int64_t id_at(const std::string& relative) {
    auto found = file_index_find_by_path(local(relative));
    return found ? found->first : 0;
  }
  // Compares the whole text of a line, so a changed word, path or number in a log message of the
  // apply step shows up here as a failure.
  bool logged(const std::string& level, const std::string& text) {
    const auto texts = log_texts(level);
    return std::find(texts.begin(), texts.end(), text) != texts.end();
  }
  std::size_t times_logged(const std::string& level, const std::string& text) {
    const auto texts = log_texts(level);
    return static_cast<std::size_t>(std::count(texts.begin(), texts.end(), text));
  }
  std::uint64_t content_version(const std::filesystem::path& path) {
    auto state = layer_->get_sync_state(path);
    return state ? state->content_version : 0;
  }
};

TEST_F(ApplyChanges, AFullListingFillsTheFolderWithPlaceholders) {
  ASSERT_TRUE(pull());
  // The test service starts with 14 files. Later totals derive from this number: after two
  // deletions a full listing is expected to report 12.
  EXPECT_EQ(file_index_size(), 14u);
  // Names that Windows would refuse arrive as the service has them; deeper stored names become folders.
  for (const char* relative : {"demo-site/img/logo.png", "demo-site/docs/Отчёт за май.txt",
                               "demo-site/docs/Q&A: what? why*.txt", "demo-site/docs/<draft> notes|v2.txt",
                               "demo-site/docs/trailing dot.", "demo-site/photos-2024/2024/jan/beach day.png",
                               "demo-blog/drafts/first post.md", "demo-site/files/archive-2024.bin"}) {
    EXPECT_TRUE(exists(local(relative))) << relative;
    EXPECT_TRUE(in_sync(local(relative))) << relative;
    EXPECT_NE(id_at(relative), 0) << relative;
  }
  // 20 << 20 is 20,971,520 bytes. The placeholder shows the full size of the file, while the
  // recall attribute says that its data still has to be fetched on first access.
  auto archive = layer_->get_file_attributes(local("demo-site/files/archive-2024.bin"));
  ASSERT_TRUE(archive);
  EXPECT_EQ(archive->file_size, 20 << 20);
  EXPECT_TRUE(archive->file_attributes & platform::FILE_ATTRIBUTE_RECALL_ON_DATA_ACCESS);
  // The first local level is the domain and the second the folder; all deeper levels together are
  // the stored name, here "2024/jan/beach day.png" with its slashes.
  auto held = parse_identity(identity(local("demo-site/photos-2024/2024/jan/beach day.png")));
  ASSERT_TRUE(held);
  EXPECT_EQ(held->target(), (Target{"demo-site", "photos-2024", "2024/jan/beach day.png"}));
  // A folder's identity has the prefix "dir:" and the folder name without its domain, which keeps
  // it apart from the identity of a file.
  EXPECT_EQ(identity(local("demo-site/docs")), "dir:docs");

  EXPECT_TRUE(logged("info", "Получен список файлов: 14"));
  // The prefix covers both the line for a single new file and the line with their total. A first
  // listing reports one count for everything instead of announcing each file as new.
  for (const auto& text : log_texts("info")) EXPECT_FALSE(text.starts_with("Новы")) << text;
  EXPECT_TRUE(log_texts("error").empty());
  // The next poll finds nothing new.
  ASSERT_TRUE(pull());
  EXPECT_EQ(file_index_size(), 14u);
}

// A page's folders are looked at once; one removed while the page is applied (another program
// tidying up) is made again for the next file of the page instead of failing it.
TEST_F(ApplyChanges, AFolderRemovedWhileAPageIsAppliedIsMadeAgain) {
  put("demo-site", "fresh", "first.txt", "one");
  put("demo-site", "fresh", "second.txt", "two");
  testing_relay::RelayCloudFiles relay(*layer_);
  bool removed = false;
  relay.before_create = [&](const std::filesystem::path& folder, const std::string& name) {
    // The flag lets the hook act once. The apply step creates second.txt again after remaking the
    // folder, and a second removal at that point would defeat the retry too.
    if (name != "second.txt" || removed) return;
    removed = true;
    std::error_code error;
    // This also deletes first.txt, which was placed just before, so the checks below look at
    // second.txt alone.
    std::filesystem::remove_all(folder, error);
    ASSERT_FALSE(error) << error.message();
  };
  with_parts([&](EngineParts& parts) { parts.cloud_files = &relay; });

  ASSERT_TRUE(pull());
  EXPECT_TRUE(removed);
  EXPECT_EQ(read(local("demo-site/fresh/second.txt")), "two");
  EXPECT_TRUE(in_sync(local("demo-site/fresh/second.txt")));
  EXPECT_NE(id_at("demo-site/fresh/second.txt"), 0);
  EXPECT_TRUE(log_texts("error").empty());
  // The parts hold the address of a relay that lives on this test's stack, so they are pointed
  // back at the real layer before the relay is destroyed.
  with_parts([&](EngineParts& parts) { parts.cloud_files = layer_.get(); });
}

TEST_F(ApplyChanges, LaterPagesFollowNewChangedRenamedMovedAndDeletedFiles) {
  ASSERT_TRUE(pull());
  // Reading downloads the content. The change that follows therefore meets a file with local data
  // that must be replaced, not an empty placeholder.
  const std::string readme_text = read(local("demo-site/docs/readme.md"));
  ASSERT_FALSE(readme_text.starts_with("<"));
  const std::string css_text = read(local("demo-blog/css/site.css"));

  auto first = put("demo-site", "docs", "new1.txt", "one");
  auto second = put("demo-site", "docs", "new2.txt", "two!");
  put("demo-site", "docs", "readme.md", "a longer readme than before, by far");
  std::string same_size = css_text;
  // Changes one character and keeps the length. The swap between x and y guarantees a difference
  // whatever the first character was, so the version alone can reveal the change.
  same_size[0] = same_size[0] == 'x' ? 'y' : 'x';
  put("demo-blog", "css", "site.css", same_size);
  ASSERT_TRUE(pull());

  EXPECT_EQ(read(local("demo-site/docs/new1.txt")), "one");
  EXPECT_EQ(read(local("demo-site/docs/new2.txt")), "two!");
  EXPECT_TRUE(logged("info", "Новый файл с сервера: demo-site/docs/new1.txt"));
  // The page also holds two changed files, readme.md and site.css. They are not part of the total,
  // which counts just the two new ones.
  EXPECT_TRUE(logged("info", "Новых файлов с сервера: 2"));
  // A changed file is refreshed, whether its size changed or only its version.
  EXPECT_EQ(read(local("demo-site/docs/readme.md")), "a longer readme than before, by far");
  EXPECT_EQ(read(local("demo-blog/css/site.css")), same_size);
  // The number is the size of the new content: the text put above is 35 bytes long.
  EXPECT_TRUE(logged("info", "Обновлён с сервера: demo-site/docs/readme.md (35 Б)"));

  // A rename, a move to another folder and one to another domain; a deletion; a deletion and a
  // new file of the same name.
  move(first["id"], {{"path", "renamed.txt"}, {"name", "renamed.txt"}});
  move(second["id"], {{"domain", "demo-blog"}, {"folder", "drafts"}});
  const std::int64_t logo = id_at("demo-site/img/logo.png");
  trash(logo);
  // The id is kept before the deletion, because afterwards the same path belongs to a new file and
  // the ids are the one way to tell the two apart.
  const std::int64_t empty = id_at("demo-site/files/empty.txt");
  trash(empty);
  // Deletion and new file reach the client in one poll. Removing the old id must not take away the
  // file that now stands at the same path.
  put("demo-site", "files", "empty.txt", "not empty now");
  auto photo = file_index_get(id_at("demo-site/img/Team photo 2024.png"));
  ASSERT_TRUE(photo);
  move(id_at("demo-site/img/Team photo 2024.png"), {{"folder", "docs"}});
  ASSERT_TRUE(pull());

  EXPECT_FALSE(exists(local("demo-site/docs/new1.txt")));
  EXPECT_EQ(read(local("demo-site/docs/renamed.txt")), "one");
  // The rename is recognised by the file's id and logged with both paths, not as a removal
  // followed by a new file.
  EXPECT_TRUE(logged("info", "Переименован на сервере: demo-site/docs/new1.txt → demo-site/docs/renamed.txt"));
  EXPECT_FALSE(exists(local("demo-site/docs/new2.txt")));
  EXPECT_EQ(read(local("demo-blog/drafts/new2.txt")), "two!");
  EXPECT_TRUE(exists(local("demo-site/docs/Team photo 2024.png")));
  EXPECT_FALSE(exists(local("demo-site/img/Team photo 2024.png")));
  EXPECT_FALSE(exists(local("demo-site/img/logo.png")));
  EXPECT_FALSE(file_index_get(logo));
  EXPECT_TRUE(logged("info", "Удалён на сервере, убран из папки: demo-site/img/logo.png"));
  EXPECT_EQ(read(local("demo-site/files/empty.txt")), "not empty now");
  EXPECT_NE(id_at("demo-site/files/empty.txt"), empty);
  // Part of the work on a moved file runs on background threads, so its identity and sync state
  // are read after those have ended.
  wait_for_remark_threads();
  // A moved file carries its new address, and the folder and the index agree.
  auto moved = parse_identity(identity(local("demo-blog/drafts/new2.txt")));
  ASSERT_TRUE(moved);
  EXPECT_EQ(moved->target(), (Target{"demo-blog", "drafts", "new2.txt"}));
  EXPECT_TRUE(in_sync(local("demo-blog/drafts/new2.txt")));
  EXPECT_EQ(id_at("demo-blog/drafts/new2.txt"), second["id"].get<std::int64_t>());
  EXPECT_TRUE(log_texts("error").empty());
  EXPECT_TRUE(log_texts("warn").empty());
}

TEST_F(ApplyChanges, TheEchoOfOurOwnUploadIsNotFetchedAgain) {
  ASSERT_TRUE(pull());
  const auto readme = local("demo-site/docs/readme.md");
  // Plays the role of the upload side, which marks a path whose change on the service came from
  // this client. The mark is good for one change; if it outlived the pull, it would also hide a
  // later change made elsewhere.
  note_own_server_change(readme);
  put("demo-site", "docs", "readme.md", "uploaded from here");
  const auto version = content_version(readme);
  ASSERT_TRUE(pull());
  EXPECT_EQ(content_version(readme), version);
  EXPECT_FALSE(take_own_server_change(readme));  // the mark was consumed
}

TEST_F(ApplyChanges, TwoFilesOfOneNameKeepTheirPlacesAcrossFullListings) {
  ASSERT_TRUE(pull());
  // The last argument is the shown name, so two files with different stored names both want to be
  // readme.md in the same folder.
  auto twin = put("demo-site", "docs", "readme-copy.md", "twin", "readme.md");
  ASSERT_TRUE(pull());
  // The file that came second gets its id between stem and extension: an id of 15 would give
  // "readme (15).md".
  const std::string twin_name = "demo-site/docs/readme (" + std::to_string(twin["id"].get<std::int64_t>()) + ").md";
  EXPECT_EQ(read(local(twin_name)), "twin");
  const auto original = id_at("demo-site/docs/readme.md");
  // With the index empty after a restart, the places are worked out again. Both ids must land
  // where they were, or each local file would be compared with the content of the other.
  ASSERT_TRUE(pull_after_restart());
  EXPECT_EQ(id_at(twin_name), twin["id"].get<std::int64_t>());
  EXPECT_EQ(id_at("demo-site/docs/readme.md"), original);
}

TEST_F(ApplyChanges, AServerDeletionNeverTakesALocalEdit) {
  ASSERT_TRUE(pull());
  const auto readme = local("demo-site/docs/readme.md");
  ASSERT_FALSE(read(readme).starts_with("<"));
  // Overwrites the start of the downloaded file through the layer, which makes it a local edit
  // that the service does not have.
  ASSERT_TRUE(layer_->write_file(readme, 0, "EDIT"));
  trash(id_at("demo-site/docs/readme.md"));
  ASSERT_TRUE(pull());
  EXPECT_TRUE(read(readme).starts_with("EDIT"));
  EXPECT_EQ(times_logged("warn", "Файл demo-site/docs/readme.md удалён на сервере, но у вас есть изменения — оставлен в папке"),
            1u);
}

TEST_F(ApplyChanges, ALocalPlainFileWhereAServerFileBelongsKeepsItsBytes) {
  std::filesystem::create_directories(local("demo-site/docs"));
  // The file is written before the first pull, so it is an ordinary file and not a placeholder
  // when the listing arrives. It still gets an index entry, which ties the path to the service's
  // file.
  std::ofstream(local("demo-site/docs/readme.md")) << "mine";
  ASSERT_TRUE(pull());
  EXPECT_EQ(read(local("demo-site/docs/readme.md")), "mine");
  EXPECT_NE(id_at("demo-site/docs/readme.md"), 0);
}

// Every start lists all files with an empty index: what lies in the folder from the last run
// is compared with the service's version through the version its content was last in sync with.
TEST_F(ApplyChanges, AFullListingComparesLeftoverFilesWithTheService) {
  ASSERT_TRUE(pull());
  // One file for each combination: changed on both sides, changed here, changed on the service,
  // and changed nowhere. The expected results are a conflict, a wait for upload, a refresh and no
  // action.
  const auto edited_both = local("demo-site/docs/readme.md");
  const auto edited_here = local("demo-site/docs/Отчёт за май.txt");
  const auto changed_there = local("demo-blog/drafts/first post.md");
  const auto untouched = local("demo-blog/css/site.css");
  for (const auto& path : {edited_both, edited_here, changed_there, untouched}) ASSERT_FALSE(read(path).starts_with("<"));
  ASSERT_TRUE(layer_->write_file(edited_both, 0, "OFFLINE"));
  ASSERT_TRUE(layer_->write_file(edited_here, 0, "HERE"));
  // Kept to show that an unchanged file is left alone; downloading it again would give the same
  // text but another content version.
  const auto untouched_version = content_version(untouched);

  // While the client is not running, the service's copies change.
  auto newer = put("demo-site", "docs", "readme.md", "newer on the service");
  put("demo-blog", "drafts", "first post.md", "# Second thoughts\n");
  ASSERT_TRUE(pull_after_restart());

  ASSERT_EQ(conflict_count(), 1u);
  EXPECT_EQ(conflicts_[0].first, edited_both);
  ASSERT_TRUE(conflicts_[0].second);
  // The conflict carries the service's newer change, so the handler knows which version the local
  // edit collides with.
  EXPECT_EQ(conflicts_[0].second->etag, newer["etag"].get<std::string>());
  EXPECT_TRUE(read(edited_both).starts_with("OFFLINE"));
  EXPECT_FALSE(in_sync(edited_both));
  // An edit of a version the service still has waits for its upload.
  EXPECT_TRUE(read(edited_here).starts_with("HERE"));
  EXPECT_FALSE(in_sync(edited_here));
  EXPECT_EQ(read(changed_there), "# Second thoughts\n");
  EXPECT_EQ(content_version(untouched), untouched_version);
  EXPECT_TRUE(in_sync(untouched));
}

TEST_F(ApplyChanges, AServerChangeOfALocallyEditedFileNeverOverwritesTheEdit) {
  ASSERT_TRUE(pull());
  const auto readme = local("demo-site/docs/readme.md");
  const auto report = local("demo-site/docs/Отчёт за май.txt");
  for (const auto& path : {readme, report}) {
    ASSERT_FALSE(read(path).starts_with("<"));
    ASSERT_TRUE(layer_->write_file(path, 0, "EDIT"));
  }
  // A conflict copy of the report was made before; the local pass still has to restore it.
  Change waiting;
  // The id alone is filled in, so the etag found in this record after the pull must have come from
  // the new change.
  waiting.id = id_at("demo-site/docs/Отчёт за май.txt");
  local_edits_put(report, waiting);
  auto newer_readme = put("demo-site", "docs", "readme.md", "changed on the service as well");
  auto newer_report = put("demo-site", "docs", "Отчёт за май.txt", "и на сервере тоже изменили");
  ASSERT_TRUE(pull());

  // Both files were edited on both sides, yet just the readme is reported. The report already has
  // a pending record, and that record is brought up to the newest etag instead of a second
  // conflict being raised.
  ASSERT_EQ(conflict_count(), 1u);
  EXPECT_EQ(conflicts_[0].first, readme);
  EXPECT_EQ(conflicts_[0].second->etag, newer_readme["etag"].get<std::string>());
  auto pending = local_edits_find(report);
  ASSERT_TRUE(pending);
  EXPECT_EQ(pending->etag, newer_report["etag"].get<std::string>());
  for (const auto& path : {readme, report}) {
    EXPECT_TRUE(read(path).starts_with("EDIT")) << path;
    EXPECT_FALSE(in_sync(path)) << path;
  }
  EXPECT_TRUE(log_texts("warn").empty());
}

TEST_F(ApplyChanges, ANewAddressOnTheServiceLeavesALocalEditUnsynced) {
  ASSERT_TRUE(pull());
  const auto readme = local("demo-site/docs/readme.md");
  ASSERT_FALSE(read(readme).starts_with("<"));
  ASSERT_TRUE(layer_->write_file(readme, 0, "EDIT"));
  const auto id = id_at("demo-site/docs/readme.md");
  // Only the stored path changes. The identity has to follow it, but writing the new identity must
  // not mark the file as in sync, since the edit would then look as if it were already uploaded.
  move(id, {{"path", "readme-v2.md"}, {"name", "readme.md"}});  // the name stays, so the file stays where it is
  ASSERT_TRUE(pull());
  auto held = parse_identity(identity(readme));
  ASSERT_TRUE(held);
  EXPECT_EQ(held->s, "readme-v2.md");
  EXPECT_FALSE(in_sync(readme));
  EXPECT_TRUE(read(readme).starts_with("EDIT"));
}

TEST_F(ApplyChanges, AServerRenameOfALocallyEditedFileKeepsTheEditUnsynced) {
  ASSERT_TRUE(pull());
  const auto post = local("demo-blog/drafts/first post.md");
  ASSERT_FALSE(read(post).starts_with("<"));
  ASSERT_TRUE(layer_->write_file(post, 0, "EDIT"));
  // Here the shown name changes as well, so the edited file itself moves to a new local path and
  // must arrive there with its bytes and its unsynced state.
  move(id_at("demo-blog/drafts/first post.md"), {{"path", "second post.md"}, {"name", "second post.md"}});
  ASSERT_TRUE(pull());
  wait_for_remark_threads();
  const auto moved = local("demo-blog/drafts/second post.md");
  EXPECT_FALSE(exists(post));
  EXPECT_TRUE(read(moved).starts_with("EDIT"));
  EXPECT_FALSE(in_sync(moved));
  auto held = parse_identity(identity(moved));
  ASSERT_TRUE(held);
  EXPECT_EQ(held->s, "second post.md");
}

// Another device edits a file to the same size and renames it between two polls: the new
// bytes come down to a file in sync, and a file edited here goes to the conflict step.
TEST_F(ApplyChanges, ASameSizeEditWithARenameIsFetchedOrConflicts) {
  ASSERT_TRUE(pull());
  const auto css = local("demo-blog/css/site.css");
  const auto post = local("demo-blog/drafts/first post.md");
  std::string css_text = read(css);
  ASSERT_FALSE(css_text.starts_with("<"));
  std::string post_text = read(post);
  ASSERT_FALSE(post_text.starts_with("<"));
  ASSERT_TRUE(layer_->write_file(post, 0, "EDIT"));
  const auto css_id = id_at("demo-blog/css/site.css");
  const auto post_id = id_at("demo-blog/drafts/first post.md");

  css_text[0] = css_text[0] == 'x' ? 'y' : 'x';
  auto newer_css = put("demo-blog", "css", "site.css", css_text);
  // Both sides replace the same four bytes, "EDIT" here and "ELSE" on the service, so neither the
  // size nor the rename gives the content change away; the etag does.
  post_text.replace(0, 4, "ELSE");
  auto newer_post = put("demo-blog", "drafts", "first post.md", post_text);
  move(css_id, {{"path", "main.css"}, {"name", "main.css"}});
  move(post_id, {{"path", "second post.md"}, {"name", "second post.md"}});
  ASSERT_TRUE(pull());
  wait_for_remark_threads();

  const auto renamed_css = local("demo-blog/css/main.css");
  EXPECT_FALSE(exists(css));
  EXPECT_EQ(read(renamed_css), css_text);
  EXPECT_TRUE(in_sync(renamed_css));
  auto state = layer_->get_sync_state(renamed_css);
  ASSERT_TRUE(state);
  // The base etag must belong to the downloaded bytes. Recording the new etag over the old content
  // would make the file look current, and the edit from the other device would not come down.
  EXPECT_EQ(state->base_etag, newer_css["etag"].get<std::string>());

  const auto renamed_post = local("demo-blog/drafts/second post.md");
  EXPECT_TRUE(read(renamed_post).starts_with("EDIT"));
  EXPECT_FALSE(in_sync(renamed_post));
  ASSERT_EQ(conflict_count(), 1u);
  // The conflict names the new path, because the rename has already been applied and nothing is
  // left at the old one.
  EXPECT_EQ(conflicts_[0].first, renamed_post);
  ASSERT_TRUE(conflicts_[0].second);
  EXPECT_EQ(conflicts_[0].second->etag, newer_post["etag"].get<std::string>());
}

TEST_F(ApplyChanges, AFullListingRemovesCloudOnlyFilesTheServiceNoLongerHas) {
  ASSERT_TRUE(pull());
  const auto css = local("demo-blog/css/site.css");
  // The stylesheet is read and so has a downloaded copy, while the logo is never opened and stays
  // cloud-only. That difference decides which of the two is removed after both are deleted on the
  // service.
  ASSERT_FALSE(read(css).starts_with("<"));
  const auto logo = local("demo-site/img/logo.png");
  trash(id_at("demo-blog/css/site.css"));
  trash(id_at("demo-site/img/logo.png"));
  ASSERT_TRUE(pull_after_restart());
  EXPECT_FALSE(exists(logo));
  EXPECT_TRUE(exists(css));
  EXPECT_TRUE(logged("info", "Получен список файлов: 12"));
  // The count is 1 although two files are gone from the service: the logo is removed, and the
  // downloaded stylesheet stays with a warning.
  EXPECT_TRUE(logged("info", "Убрано из папки файлов, которых больше нет на CDN: 1"));
  EXPECT_TRUE(logged("warn", "Файла demo-blog/css/site.css больше нет на CDN, скачанная копия оставлена в папке"));
}

// A listing after a reset of the cursor starts with the index full: files deleted on the
// service since the last poll still go, and only the downloaded copy of one stays.
TEST_F(ApplyChanges, AListingAfterACursorResetDropsFilesDeletedMeanwhile) {
  ASSERT_TRUE(pull());
  const auto css = local("demo-blog/css/site.css");
  ASSERT_FALSE(read(css).starts_with("<"));
  const auto logo = local("demo-site/img/logo.png");
  // Both ids are taken while the files are still indexed, since the checks after the pull need
  // them to show that the entries are gone.
  const auto logo_id = id_at("demo-site/img/logo.png");
  const auto css_id = id_at("demo-blog/css/site.css");
  trash(logo_id);
  trash(css_id);
  // Without a cursor the next poll lists everything again, but the index still has its 14 entries.
  // The two files missing from the listing must leave it, which gives 12, even where the local
  // copy stays.
  cursor_.reset();
  ASSERT_TRUE(pull());
  EXPECT_FALSE(exists(logo));
  EXPECT_FALSE(file_index_get(logo_id));
  EXPECT_TRUE(exists(css));
  EXPECT_FALSE(file_index_get(css_id));
  EXPECT_EQ(file_index_size(), 12u);
  EXPECT_TRUE(logged("info", "Убрано из папки файлов, которых больше нет на CDN: 1"));
  EXPECT_TRUE(logged("warn", "Файла demo-blog/css/site.css больше нет на CDN, скачанная копия оставлена в папке"));
}

TEST_F(ApplyChanges, AHiddenDomainLeavesTheIndexButNotTheFolder) {
  ASSERT_TRUE(pull());
  const auto id = id_at("demo-blog/css/site.css");
  upload::apply_hidden_domains({"demo-blog"});
  // The change brings a file of the hidden domain into the next page, where its index entry is
  // dropped and the local file is neither refreshed nor removed.
  put("demo-blog", "css", "site.css", "changed while hidden");
  ASSERT_TRUE(pull());
  EXPECT_FALSE(file_index_get(id));
  EXPECT_TRUE(exists(local("demo-blog/css/site.css")));
}

// The guard behind the name mapping, which never lets such levels through itself.
TEST(PathBelow, OnlyPlainLevelsStrictlyBelowTheFolder) {
  const std::filesystem::path folder = "/home/u/Sync";
  // The length is passed explicitly, because a string built from the bare literal would end at the
  // zero byte and hold just "a".
  const std::string nul("a\0b", 3);
  struct Case {
    std::vector<std::string> levels;
    std::optional<std::filesystem::path> path;
  };
  // An empty list is refused because it would give the folder itself. Names such as "..." or " ..
  // " are accepted: only the exact levels "." and ".." have a special meaning in a path.
  const Case cases[] = {
      {{"site", "img", "a.png"}, folder / "site" / "img" / "a.png"},
      {{"site", "..", "..", "etc"}, std::nullopt},
      {{".."}, std::nullopt},
      {{"site", "."}, std::nullopt},
      {{"site", ""}, std::nullopt},
      {{"site", "a/b"}, std::nullopt},
      {{"site", "/etc"}, std::nullopt},
      {{"site", nul}, std::nullopt},
      {{}, std::nullopt},
      {{"...", " .. "}, folder / "..." / " .. "},
  };
  for (const auto& c : cases) {
    std::string shown;
    // The brackets make empty levels and surrounding spaces visible in a failure message.
    for (const auto& level : c.levels) shown += "[" + level + "]";
    EXPECT_EQ(path_below(folder, c.levels), c.path) << shown;
  }
}

TEST_F(ApplyChanges, HostileNamesStayStrictlyInsideTheFolder) {
  const std::string nul("a\0b", 3);
  struct Case {
    std::string domain, folder, stored, name;
  };
  // Unlike the table above, these names are not refused: the mapping must turn each of them into a
  // usable place below the sync folder.
  const Case cases[] = {
      {"..", "..", "../../x", ".."},
      {"/", "/etc", "/etc/passwd", "/etc/passwd"},
      {"\\..", "..\\..", "..\\x", "..\\..\\x"},
      {nul, nul, nul + "/" + nul, nul},
      {"\x01\x1f", "\n", "\t/\r/x", "\x7f"},
      {"", "", "//x", ""},
      {".", ".", "./././x", "."},
      {"...", " .. ", " / /x", " . "},
  };
  std::int64_t id = 9000;
  for (const auto& c : cases) {
    Change change;
    change.id = ++id;
    change.domain = c.domain;
    change.folder = c.folder;
    change.stored_name = c.stored;
    change.name = c.name;
    change.size = 3;
    auto path = change_local_path(sync_folder_, change);
    ASSERT_TRUE(path) << c.stored;
    EXPECT_TRUE(path_is_under(*path, sync_folder_)) << path->string();
    // A path relative to the sync folder would begin with ".." if the mapped place lay outside it,
    // so checking the levels also catches an escape.
    for (const auto& level : path->lexically_relative(sync_folder_)) {
      EXPECT_NE(level, "..") << path->string();
      EXPECT_NE(level, ".") << path->string();
      EXPECT_FALSE(level.empty()) << path->string();
    }
    // The change goes straight to the apply step without passing through the service, so the names
    // arrive exactly as written in the table.
    PullContext context;
    context.folder = sync_folder_;
    std::vector<Change> page{change};
    ASSERT_TRUE(apply_server_changes(context, page));
    // Two hostile names can map to one place, where a file stands in for a folder: that file
    // is then shown nowhere, with an error line.
    auto entry = file_index_get(change.id);
    if (!entry) {
      EXPECT_FALSE(log_texts("error").empty()) << path->string();
      continue;
    }
    EXPECT_TRUE(exists(entry->path)) << entry->path;
    // Checked again on the path in the index, since the place actually used can differ from the
    // mapped one when names clash.
    EXPECT_TRUE(path_is_under(entry->path, sync_folder_)) << entry->path;
  }
  // Nothing was made beside the sync folder.
  std::vector<std::string> beside;
  for (const auto& item : std::filesystem::directory_iterator(temp_.path())) beside.push_back(item.path().filename());
  // A directory iterator gives no fixed order, so the names are sorted before the comparison. An
  // entry made one level above the sync folder would appear here as an extra name.
  std::sort(beside.begin(), beside.end());
  EXPECT_EQ(beside, (std::vector<std::string>{"Sync", "cloud-state", "service"}));
}

}  // namespace
}  // namespace vt::sync
