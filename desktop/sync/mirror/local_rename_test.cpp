/*
 * Renames and moves files in the sync folder, then checks what the service holds and what the
 * client remembers. Most cases put a file on both sides with known(), act through layer_ as the
 * user would, and let settle() finish the background work. They then compare the service's file,
 * the index entry, the placeholder identity and the log. Checks come after settle() because
 * placeholders are re-marked on another thread once the rename has returned. The plain TEST cases
 * at the start and end call single rules directly, without the fixture.
 */
#include "desktop/sync/mirror/local_rename.h"

#include <gtest/gtest.h>

#include <fstream>

#include "desktop/sync/mirror/editor_backup.h"
#include "desktop/sync/mirror/mirror_testing.h"
#include "desktop/sync/mirror/service_moves.h"
#include "desktop/sync/paths/path_sets.h"
#include "desktop/upload/upload_single/upload_reply.h"

namespace vt::sync {
namespace {

using FileRenames = testing::LocalChangesTest;
using testing::json;

TEST(MovedVersion, AMoveReplyNamesTheFilesBaseOnlyWhenTheServiceHeldThatVersion) {
  using V = std::optional<std::string>;
  struct Case {
    V base, reply;
    V kept;
    bool own_echo, changed;
  };
  // Without a base nothing contradicts the reply, so e2 is taken as the file's own. A base without
  // a reply keeps no new version and claims no echo, as nothing shows which content the service
  // holds.
  const Case cases[] = {
      {"e1", "e1", "e1", true, false},
      {"e1", "e2", "e1", false, true},  // another device's edit came first
      {std::nullopt, "e2", "e2", true, false},
      {"e1", std::nullopt, std::nullopt, false, false},
      {std::nullopt, std::nullopt, std::nullopt, true, false},
  };
  for (const auto& c : cases) {
    const MovedVersion version = moved_version(c.base, c.reply);
    // A missing version prints as "-", so a failure names its row: "e1 -" is the one with a base
    // and no reply.
    EXPECT_EQ(version.etag, c.kept) << c.base.value_or("-") << " " << c.reply.value_or("-");
    EXPECT_EQ(version.own_echo, c.own_echo) << c.base.value_or("-") << " " << c.reply.value_or("-");
    EXPECT_EQ(version.changed_on_service, c.changed) << c.base.value_or("-") << " " << c.reply.value_or("-");
  }
}

// vim's save: the file renamed to a backup, written anew, the backup deleted. The service keeps
// the file (its id, name and versions) and nothing goes to its trash; the new file at the old
// path is an edit of it. The same delete once the save's moment has passed is a delete.
TEST_F(FileRenames, AnEditorsSaveThroughABackupKeepsTheFileOnTheService) {
  struct Case {
    std::string name;
    std::chrono::seconds before_delete;
    bool kept;
  };
  // The first delete comes one second after the rename, inside the save window, the second one
  // second past its end. The late case has to stay last, because the trash request it causes would
  // break the check for none in the first.
  const Case cases[] = {{"doc.txt", std::chrono::seconds(1), true},
                        {"late.txt", kEditorSaveWindow + std::chrono::seconds(1), false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string rel = "demo-site/docs/" + c.name;
    const std::int64_t id = known(rel, "demo-site", "docs", c.name, "old");
    ASSERT_TRUE(layer_->move_item(at(rel), at(rel + "~")));
    settle();
    // The backup name does reach the service first, so keeping the file later means giving it its
    // old name back, not merely skipping a delete.
    ASSERT_TRUE(live("demo-site", "docs", c.name + "~"));
    // The new file is there in both cases, so the time before the delete is the only thing that
    // decides the outcome.
    std::ofstream(at(rel), std::ios::binary) << "new";
    // Only the test's clock moves on, so the window passes without a real wait.
    time_.advance(c.before_delete);
    ASSERT_TRUE(layer_->delete_item(at(rel + "~"), platform::DeleteOrder::ChildrenFirst));
    settle();
    // Looked up by id because this finds a trashed file too, while live() would only say that the
    // name is gone.
    auto record = service().files().find("demo", id);
    ASSERT_TRUE(record);
    if (c.kept) {
      EXPECT_EQ(record->state, devservice::FileState::Live);
      EXPECT_EQ(record->place.stored_name, c.name);
      auto entry = file_index_get(id);
      ASSERT_TRUE(entry);
      EXPECT_EQ(entry->path, at(rel));
      EXPECT_EQ(entry->target(), (Target{"demo-site", "docs", c.name}));
      // A file trashed and then restored would also end up live under its old name; the absence of
      // any trash request rules that out.
      EXPECT_TRUE(requests("POST", "/trash").empty());
    } else {
      EXPECT_EQ(record->state, devservice::FileState::Trashed);
    }
  }
}

// A change of letter case alone counts as a rename: PHOTO.png becomes the stored name, while the
// plain move of Photo.png to the same folder keeps photo-1.png.
TEST_F(FileRenames, ARenameOrMoveIsMirroredAndTheRecordsFollowTheFile) {
  struct Case {
    std::string to;  // below the sync folder
    devservice::Place place;
  };
  // The local name "Photo.png" differs from the stored "photo-1.png": a move keeps the stored
  // name, a rename takes the new local name.
  const Case cases[] = {
      {"demo-site/news/renamed.png", {"demo-site", "news", "renamed.png"}},
      {"demo-site/news/2024/jan/Photo.png", {"demo-site", "news", "2024/jan/photo-1.png"}},
      {"demo-blog/posts/Photo.png", {"demo-blog", "posts", "photo-1.png"}},
      {"demo-blog/posts/PHOTO.png", {"demo-blog", "posts", "PHOTO.png"}},
  };
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.to);
    // Each case starts from a folder of its own, f1 to f4, so the same local and stored names can
    // be used again without a clash.
    const std::string folder = "f" + std::to_string(++n);
    const std::string from = "demo-site/" + folder + "/Photo.png";
    const std::int64_t id = known(from, "demo-site", folder, "photo-1.png");
    testing::fs::path target = at(c.to);
    folders(testing::fs::path(c.to).parent_path().string());
    // Cleared before each move, so the check below proves that this move woke the sync and not an
    // earlier one.
    WAKE.store(false);

    ASSERT_TRUE(layer_->move_item(at(from), target));
    settle();

    auto moved = live(c.place.domain, c.place.folder, c.place.stored_name);
    ASSERT_TRUE(moved);
    // The same id shows that the file was moved, not uploaded again as a new one.
    EXPECT_EQ(moved->id, id);
    EXPECT_FALSE(live("demo-site", folder, "photo-1.png"));
    auto entry = file_index_get(id);
    ASSERT_TRUE(entry);
    // The path carries the local name and the target the stored one. In the second case they end
    // in Photo.png and 2024/jan/photo-1.png, so neither can be worked out from the other.
    EXPECT_EQ(entry->path, target);
    EXPECT_EQ(entry->target(), (Target{c.place.domain, c.place.folder, c.place.stored_name}));
    EXPECT_EQ(entry->etag, moved->etag);
    // The move leaves a mark at the new path, by which the feed's report of it is known as the
    // client's own.
    EXPECT_TRUE(take_own_server_change(target));
    EXPECT_TRUE(WAKE.load());
    auto identity = read_placeholder_identity(*layer_, target);
    ASSERT_TRUE(identity);
    EXPECT_EQ(identity->identity, identity_blob(entry->target(), id));
    EXPECT_TRUE(identity->in_sync);
    auto state = layer_->get_sync_state(target);
    ASSERT_TRUE(state);
    // The layer's record must name the version after the move, or the next edit would be sent
    // against an outdated one.
    EXPECT_EQ(state->base_etag, moved->etag);
    EXPECT_EQ(log_texts("ok").front(), "Переименован на CDN: " + from + " → " + c.to);
  }
  // The service named every file by the move itself.
  EXPECT_TRUE(requests("POST", "/sync/rename").empty());
  // One request per case, four in all: folder and name travel together even when both change.
  EXPECT_EQ(requests("POST", "/file/move").size(), std::size(cases));
}

// An edit not sent yet must stay an edit after the rename, or a later "free up space" throws it
// away while the service keeps the old bytes.
TEST_F(FileRenames, OnlyAFileInSyncBeforeAndUnchangedSinceIsMarkedInSyncAtItsNewName) {
  // BeforeTheRename leaves the file out of sync already when it is renamed; BeforeTheRemark
  // changes it after the rename went through but before the placeholder is marked again.
  enum class Edit { None, BeforeTheRename, BeforeTheRemark };
  struct Case {
    Edit edit;
    bool in_sync;
  };
  const Case cases[] = {{Edit::None, true}, {Edit::BeforeTheRename, false}, {Edit::BeforeTheRemark, false}};
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(n);
    const std::string folder = "e" + std::to_string(++n);
    const std::string from = "demo-site/" + folder + "/b1.txt", to = "demo-site/" + folder + "/b2.txt";
    const std::int64_t id = known_here(from, "demo-site", folder, "b1.txt", "v1");
    if (c.edit == Edit::BeforeTheRename) ASSERT_TRUE(layer_->write_file(at(from), 0, "v2, edited here"));
    ASSERT_TRUE(layer_->move_item(at(from), at(to)));
    // This write falls between the return of the move and the end of the background work, so the
    // re-mark has to notice that the file has changed since.
    if (c.edit == Edit::BeforeTheRemark) ASSERT_TRUE(layer_->write_file(at(to), 0, "v2, edited here"));
    settle();

    auto moved = live("demo-site", folder, "b2.txt");
    ASSERT_TRUE(moved);
    auto identity = read_placeholder_identity(*layer_, at(to));
    ASSERT_TRUE(identity);
    EXPECT_EQ(identity->identity, identity_blob({"demo-site", folder, "b2.txt"}, id));
    // The identity follows the new name in all three cases; only the in-sync mark depends on the
    // edit.
    EXPECT_EQ(identity->in_sync, c.in_sync);
    // The edit goes up against the service's version after the move.
    EXPECT_EQ(layer_->get_sync_state(at(to))->base_etag, moved->etag);
  }
}

TEST_F(FileRenames, PlacesTheServiceWouldNotTakeAreRefusedWithoutARequest) {
  const std::int64_t id = known("demo-site/news/a.txt", "demo-site", "news", "a.txt");
  const std::string deep = "demo-site/news/1/2/3/4/5/6/7/8/9/a.txt";  // 12 components
  const std::string taken_folder(49, 'x');
  // In turn: no folder below the domain, a capital letter, Cyrillic letters, a space, 49
  // characters where 48 is the limit, and 12 components where 11 is the limit.
  for (const std::string& to : {std::string("demo-site/a.txt"), std::string("demo-site/News/a.txt"),
                                std::string("demo-site/фото/a.txt"), std::string("demo-site/my news/a.txt"),
                                "demo-site/" + taken_folder + "/a.txt", deep}) {
    SCOPED_TRACE(to);
    // Emptied for each place, since the check below expects exactly one warning.
    core::clear_log();
    // The target folder exists, so the refusal cannot come from a missing directory.
    folders(testing::fs::path(to).parent_path().string());
    EXPECT_FALSE(layer_->move_item(at("demo-site/news/a.txt"), at(to)));
    settle();
    EXPECT_TRUE(testing::fs::exists(at("demo-site/news/a.txt")));
    EXPECT_EQ(log_texts("warn"),
              std::vector<std::string>{"Файл можно переместить только в папку внутри домена с латинским именем: "
                                       "demo-site/news/a.txt"});
  }
  // Checked once after the loop, as it covers all six places: the rule is applied before anything
  // is sent.
  EXPECT_TRUE(requests("POST", "/file/move").empty());
  EXPECT_EQ(file_index_get(id)->path, at("demo-site/news/a.txt"));
  // The longest folder the rule allows is accepted.
  const std::string longest(48, 'x');
  folders("demo-site/" + longest);
  EXPECT_TRUE(layer_->move_item(at("demo-site/news/a.txt"), at("demo-site/" + longest + "/a.txt")));
  settle();
  EXPECT_TRUE(live("demo-site", longest, "a.txt"));
}

TEST_F(FileRenames, ANameClashOrTheServicesRefusalUndoesTheRename) {
  const std::int64_t id = known("demo-site/news/a.txt", "demo-site", "news", "a.txt");
  // The index holds B.txt, and the rename below asks for b.txt, so the clash is found only if
  // letter case is ignored.
  known("demo-site/news/B.txt", "demo-site", "news", "B.txt");
  // Known to the index in another letter case: nothing is asked of the service.
  EXPECT_FALSE(layer_->move_item(at("demo-site/news/a.txt"), at("demo-site/news/b.txt")));
  settle();
  EXPECT_EQ(log_texts("warn"),
            std::vector<std::string>{"На CDN в demo-site/news уже есть файл b.txt, переименование отменено"});
  EXPECT_TRUE(requests("POST", "/file/move").empty());

  // Unknown to the index but there on the service: the service refuses.
  put_file("demo-site", "news", "c.txt", "theirs");
  EXPECT_FALSE(layer_->move_item(at("demo-site/news/a.txt"), at("demo-site/news/c.txt")));
  settle();
  ASSERT_EQ(log_texts("error").size(), 1u);
  EXPECT_TRUE(log_texts("error").front().starts_with("Не удалось переименовать demo-site/news/a.txt: сервер ответил кодом 409"))
      << log_texts("error").front();
  EXPECT_TRUE(testing::fs::exists(at("demo-site/news/a.txt")));
  EXPECT_EQ(file_index_get(id)->path, at("demo-site/news/a.txt"));
  EXPECT_TRUE(live("demo-site", "news", "a.txt"));
  // No mark may stay behind after a refusal, or a real change of c.txt from elsewhere would pass
  // for the client's own.
  EXPECT_FALSE(take_own_server_change(at("demo-site/news/c.txt")));

  // A connection reset or a time-out of the service: the same.
  for (auto fault : {devservice::Rule{.method = "POST", .path = "/file/move", .drop = true, .times = 1},
                     devservice::Rule{.method = "POST", .path = "/file/move", .status = 503, .times = 1}}) {
    // Each fault is used up by one request, so the second pass meets only its own.
    service().control().add_rule(fault);
    EXPECT_FALSE(layer_->move_item(at("demo-site/news/a.txt"), at("demo-site/news/d.txt")));
    settle();
    // The file keeps its old name on both sides, so the same rename can simply be tried again.
    EXPECT_TRUE(live("demo-site", "news", "a.txt"));
    EXPECT_EQ(file_index_get(id)->path, at("demo-site/news/a.txt"));
  }
}

// `mv -f c1.txt c2.txt`: the layer reports c2 deleted, then the rename over it.
TEST_F(FileRenames, ARenameOverAnotherSyncedFileReplacesItAndLosesNothing) {
  const std::int64_t c1 = known("demo-site/news/c1.txt", "demo-site", "news", "c1.txt", "c1 bytes");
  const std::int64_t c2 = known("demo-site/news/c2.txt", "demo-site", "news", "c2.txt", "c2 bytes");
  ASSERT_TRUE(layer_->replace_item(at("demo-site/news/c1.txt"), at("demo-site/news/c2.txt")));
  settle();
  auto now = live("demo-site", "news", "c2.txt");
  ASSERT_TRUE(now);
  // The name now belongs to c1 with its id and bytes, so the replacement was a move and not an
  // upload into c2.
  EXPECT_EQ(now->id, c1);
  EXPECT_EQ(now->digest, devservice::sha256_hex("c1 bytes"));
  EXPECT_FALSE(live("demo-site", "news", "c1.txt"));
  auto old = service().files().find("demo", c2);
  ASSERT_TRUE(old);
  // The replaced file is in the trash under its own id, which is how nothing is lost.
  EXPECT_EQ(old->state, devservice::FileState::Trashed);
  EXPECT_FALSE(testing::fs::exists(at("demo-site/news/c1.txt")));
  auto identity = read_placeholder_identity(*layer_, at("demo-site/news/c2.txt"));
  ASSERT_TRUE(identity);
  EXPECT_EQ(identity->identity, identity_blob({"demo-site", "news", "c2.txt"}, c1));
  // The entry of c2 has to go, or two ids would claim the same path.
  EXPECT_FALSE(file_index_get(c2));
  EXPECT_EQ(file_index_get(c1)->path, at("demo-site/news/c2.txt"));
  EXPECT_TRUE(log_texts("error").empty());
  // The clash check must not stop this rename, although c2.txt was a known name a moment before.
  EXPECT_TRUE(log_texts("warn").empty());

  // The file now under that name is deleted like any other.
  ASSERT_TRUE(layer_->delete_item(at("demo-site/news/c2.txt"), platform::DeleteOrder::ChildrenFirst));
  settle();
  // The delete has to follow the new identity: with the old one it would aim at c2, which is in
  // the trash already, and leave c1 live.
  EXPECT_EQ(service().files().find("demo", c1)->state, devservice::FileState::Trashed);
}

TEST_F(FileRenames, AReplacingRenameTheServiceRefusesKeepsBothFiles) {
  const std::int64_t c1 = known("demo-site/news/c1.txt", "demo-site", "news", "c1.txt", "c1 bytes");
  const std::int64_t c2 = known("demo-site/news/c2.txt", "demo-site", "news", "c2.txt", "c2 bytes");
  // Only the move fails. By then the layer has already reported c2 as deleted, so that delete must
  // not be carried out.
  service().control().add_rule({.method = "POST", .path = "/file/move", .status = 503, .times = 1});
  EXPECT_FALSE(layer_->replace_item(at("demo-site/news/c1.txt"), at("demo-site/news/c2.txt")));
  settle();
  EXPECT_TRUE(testing::fs::exists(at("demo-site/news/c1.txt")));
  auto identity = read_placeholder_identity(*layer_, at("demo-site/news/c2.txt"));
  ASSERT_TRUE(identity);
  EXPECT_EQ(identity->identity, identity_blob({"demo-site", "news", "c2.txt"}, c2));
  EXPECT_EQ(live("demo-site", "news", "c1.txt")->id, c1);
  auto kept = live("demo-site", "news", "c2.txt");
  ASSERT_TRUE(kept);
  // The id proves that this is the old c2 itself, not another file put under its name.
  EXPECT_EQ(kept->id, c2);
  EXPECT_EQ(file_index_get(c2)->path, at("demo-site/news/c2.txt"));
}

TEST_F(FileRenames, RenameBackAndCaseOnlyRenamesReachTheService) {
  const std::int64_t id = known("demo-site/news/a.txt", "demo-site", "news", "a.txt");
  ASSERT_TRUE(layer_->move_item(at("demo-site/news/a.txt"), at("demo-site/news/b.txt")));
  settle();
  // The file returns to a name it has just left; this must count neither as a clash nor as an echo
  // of the first rename.
  ASSERT_TRUE(layer_->move_item(at("demo-site/news/b.txt"), at("demo-site/news/a.txt")));
  settle();
  EXPECT_TRUE(live("demo-site", "news", "a.txt"));
  EXPECT_FALSE(live("demo-site", "news", "b.txt"));
  // The clash check ignores letter case, so here the file meets its own entry and must not be
  // refused because of it.
  ASSERT_TRUE(layer_->move_item(at("demo-site/news/a.txt"), at("demo-site/news/A.txt")));
  settle();
  auto moved = live("demo-site", "news", "A.txt");
  ASSERT_TRUE(moved);
  EXPECT_EQ(moved->id, id);
  EXPECT_EQ(file_index_get(id)->target(), (Target{"demo-site", "news", "A.txt"}));
}

TEST_F(FileRenames, OwnChangesAndFilesTheServiceNeverHadGoAheadUntouched) {
  known("demo-site/news/a.txt", "demo-site", "news", "a.txt");
  // Marks the coming change as the client's own, so the layer may go ahead while the service is
  // told nothing and keeps a.txt.
  mark_self_change(at("demo-site/news/a.txt"));
  ASSERT_TRUE(layer_->move_item(at("demo-site/news/a.txt"), at("demo-site/news/b.txt")));
  // A placeholder that carries no identity and has no index entry.
  placeholder(at("demo-site/news"), "local.txt", 3, "");
  ASSERT_TRUE(layer_->move_item(at("demo-site/news/local.txt"), at("demo-site/news/moved.txt")));
  settle();
  EXPECT_TRUE(requests("POST", "/file/move").empty());
  EXPECT_TRUE(live("demo-site", "news", "a.txt"));
  EXPECT_TRUE(log_texts("ok").empty());
  EXPECT_TRUE(log_texts("warn").empty());
}

TEST_F(FileRenames, WithoutAnIdFromTheServiceTheRenameFollowsByIdOrIsLeftToTheNextCheck) {
  // The move's answer carries no id: the name goes by /sync/rename with the known id.
  const std::int64_t id = known("demo-site/news/a.txt", "demo-site", "news", "a.txt");
  // The rule answers with a body that has no id, so the client has to go on with the one it
  // already knows.
  service().control().add_rule(
      {.method = "POST", .path = "/file/move", .body = R"({"to":"elsewhere"})", .times = 1});
  ASSERT_TRUE(layer_->move_item(at("demo-site/news/a.txt"), at("demo-site/news/b.txt")));
  settle();
  auto renames = requests("POST", "/sync/rename");
  ASSERT_EQ(renames.size(), 1u);
  EXPECT_EQ(json::parse(renames[0].body), (json{{"id", id}, {"name", "b.txt"}}));
  // The index takes the name that was asked for, not the "elsewhere" of the reply.
  EXPECT_EQ(file_index_get(id)->target(), (Target{"demo-site", "news", "b.txt"}));
}

TEST_F(FileRenames, AnAcknowledgementThatFailsLeavesTheRecordsAndAsksForAFullListing) {
  // The service takes longer than the platform waits for the answer.
  layer_.reset();
  // The new layer waits only 300 ms for an answer, which keeps the time-out short enough for a
  // test.
  layer_ = platform::make_local_cloud_files({folder_.path() / "cloud-state-2", std::chrono::milliseconds(300)});
  platform::SyncRootInfo info;
  info.id = "short-wait";
  info.path = sync_folder_.string();
  ASSERT_TRUE(layer_->register_sync_root(info));
  ASSERT_TRUE(layer_->connect_sync_root(sync_folder_, cloud_callback_table(*layer_),
                                        platform::CF_CONNECT_FLAG_REQUIRE_FULL_FILE_PATH));
  EngineParts parts = engine_parts();
  // The engine keeps plain pointers to the layer, so they must be set to the new one before it is
  // used again.
  parts.cloud_files = layer_.get();
  parts.file_actions = layer_.get();
  set_engine_parts(parts);
  const std::int64_t id = known("demo-site/news/a.txt", "demo-site", "news", "a.txt");
  // The answer takes 1500 ms, five times what the layer waits, so the acknowledgement comes too
  // late even though the service was asked.
  service().control().add_rule({.method = "POST", .path = "/file/move", .delay_ms = 1500, .times = 1, .pass = true});

  EXPECT_FALSE(layer_->move_item(at("demo-site/news/a.txt"), at("demo-site/news/b.txt")));
  settle();
  EXPECT_TRUE(testing::fs::exists(at("demo-site/news/a.txt")));
  // The layer left the file at its old path, so records that had moved on would point at nothing.
  EXPECT_EQ(file_index_get(id)->path, at("demo-site/news/a.txt"));
  EXPECT_FALSE(take_own_server_change(at("demo-site/news/b.txt")));
  // Service and folder may now disagree about the name. Only a full listing brings that out, and
  // the wake below has it start soon.
  EXPECT_TRUE(CURSOR_RESET.load());
  EXPECT_TRUE(WAKE.load());
  EXPECT_TRUE(log_texts("ok").empty());
}

TEST_F(FileRenames, AnItemMovedOutOfTheFolderCountsAsDeleted) {
  const std::int64_t a = known("demo-site/news/a.txt", "demo-site", "news", "a.txt");
  known("demo-site/news/sub/b.txt", "demo-site", "news", "sub/b.txt");
  known("demo-site/news/sub/c.txt", "demo-site", "news", "sub/c.txt");
  // The notice is built by hand and passed straight to the handler, so no layer moves the files;
  // the test does that itself further down.
  CloudNotice file{at("demo-site/news/a.txt").string(), identity_blob({"demo-site", "news", "a.txt"}, a),
                   (folder_.path() / "elsewhere" / "a.txt").string()};
  mirror_local_rename(file);
  CloudNotice folder{at("demo-site/news/sub").string(), "", (folder_.path() / "elsewhere" / "sub").string()};
  // Set separately, and needed for the two files below the folder to be deleted along with it.
  folder.is_directory = true;
  mirror_local_rename(folder);
  // What the platform does once the moves are acknowledged.
  testing::fs::create_directories(folder_.path() / "elsewhere");
  testing::fs::rename(at("demo-site/news/a.txt"), folder_.path() / "elsewhere" / "a.txt");
  testing::fs::rename(at("demo-site/news/sub"), folder_.path() / "elsewhere" / "sub");
  settle();
  EXPECT_FALSE(live("demo-site", "news", "a.txt"));
  EXPECT_FALSE(live("demo-site", "news", "sub/b.txt"));
  EXPECT_FALSE(live("demo-site", "news", "sub/c.txt"));
  const auto trashes = requests("POST", "/trash");
  ASSERT_EQ(trashes.size(), 1u);  // one quiet batch
  // One file moved by itself and two inside the folder make three addresses in a single request.
  EXPECT_EQ(json::parse(trashes[0].body)["urls"].size(), 3u);
  EXPECT_TRUE(index_paths().empty());
}

TEST(FilePlaceRules, CountTheComponentsAndTestOnlyTheFolder) {
  struct Case {
    std::vector<std::string> parts;
    bool ok;
  };
  // Eight subfolders between domain, folder and name give 1 + 1 + 8 + 1 = 11 components, the most
  // that is allowed.
  const std::vector<std::string> eight(8, "s");
  std::vector<std::string> most{"d", "f"};
  most.insert(most.end(), eight.begin(), eight.end());
  most.push_back("n");
  std::vector<std::string> too_many = most;
  // Inserted after the folder, so domain, folder and name keep their places and only the count
  // changes, to 12.
  too_many.insert(too_many.begin() + 2, "s");
  // "D" and "Ф" pass as domain and name, while "F" and "ф" fail as the folder: the letters are
  // tested in the second component alone.
  const Case cases[] = {
      {{"d", "f", "n"}, true},        {{"D", "img", "Ф"}, true},     {{"d", "a_b-9", "n"}, true},
      {{"d", "n"}, false},            {{"d", "F", "n"}, false},      {{"d", "", "n"}, false},
      {{"d", "f.x", "n"}, false},     {{"d", "ф", "n"}, false},      {most, true},
      {too_many, false},              {{"d", std::string(48, 'a'), "n"}, true},
      {{"d", std::string(49, 'a'), "n"}, false},
  };
  for (const auto& c : cases) EXPECT_EQ(meets_file_place_rules(c.parts), c.ok) << ::testing::PrintToString(c.parts);
}

TEST(CdnAddresses, DecodeTheServicesAnswerBelowDomainAndFolder) {
  const std::string base(build::kCdnBase);
  // The escapes are bytes, not characters: %D1%84 is the two-byte UTF-8 form of one letter, ф.
  EXPECT_EQ(upload::percent_decode_path(base + "/d/f/2024/a%20b%D1%84.txt", "d", "f"), "2024/a bф.txt");
  // A percent sign without two hex digits after it stays as it is, so a file really named
  // "100%.txt" keeps its name.
  EXPECT_EQ(upload::percent_decode_path(base + "/d/f/100%.txt", "d", "f"), "100%.txt");
  EXPECT_EQ(upload::percent_decode_path(base + "/d/f/%zz%4", "d", "f"), "%zz%4");
  // An address that ends at the folder names no file, and one below another folder is not ours;
  // both give no value rather than an empty name.
  EXPECT_EQ(upload::percent_decode_path(base + "/d/f/", "d", "f"), std::nullopt);
  EXPECT_EQ(upload::percent_decode_path(base + "/d/g/a.txt", "d", "f"), std::nullopt);
  // Nothing is escaped here, and an empty folder keeps its slash, hence the two in a row.
  EXPECT_EQ(raw_cdn_url({"d", "", "a b/ф.txt"}), base + "/d//a b/ф.txt");
}

}  // namespace
}  // namespace vt::sync
