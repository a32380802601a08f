/*
 * Puts a table of paths straight to check_new_sync_folder, then sends whole moves through the
 * dispatcher as set_sync_folder. The fixture brings up a development service, a stored key and an
 * engine running on an old folder; a test that gets as far as the stop first registers that folder
 * with the layer and may fill it with items. The during_stop hook lets a test act in the middle of
 * a move, after the old engine has ended and before the walk and the save. A move ends with a
 * running engine whether it succeeds, is refused or fails, so the tests check engine_runs and the
 * saved settings last.
 */
#include "desktop/commands/sync_folder/sync_folder_move.h"

#include <gmock/gmock.h>
#include <sys/stat.h>

#include "desktop/commands/dispatcher/commands_test_fixture.h"
#include "desktop/sync/engine/engine.h"
#include "desktop/sync/engine_parts/engine_parts.h"
#include "desktop/sync/session/session.h"
#include "devservice/service.h"
#include "platform/cloud_files/sync_root_id.h"

namespace vt::commands {
namespace {

namespace fs = std::filesystem;
using testing::CommandsTest;

// The checks run in a fixed order: root or relative path, system folder or home, same folder,
// nesting, and last the look at the disk. A path that matches two rules gets the text of the
// earlier one: /home/u holds the old folder, yet it is refused as the home folder and not as
// nested.
TEST(NewSyncFolder, RefusesRootsSystemFoldersTheSameFolderNestingAndFullFolders) {
  vt::testing::TempFolder temp("vt-sync-folder-checks");
  // Neither path has to exist: normal_folder resolves links only in the part that is there and
  // takes out ".." by name in the rest.
  const std::string home = "/home/u", old_folder = "/home/u/Sync";
  fs::create_directories(temp.path() / "full");
  std::ofstream(temp.path() / "full" / "a.txt") << "a";
  // A plain file cannot be listed, and check_new_sync_folder answers that error with the same text
  // as for a folder that has items.
  std::ofstream(temp.path() / "file") << "f";
  fs::create_directories(temp.path() / "empty");
  // Resolving the link turns etc-link/vt into /etc/vt; compared by its written name alone, the
  // path would pass as an ordinary one in the temporary folder.
  fs::create_directory_symlink("/etc", temp.path() / "etc-link");

  const std::string root = "Выберите папку, а не корень диска";
  const std::string system = "Эта папка не подходит: выберите папку в своём профиле или на другом диске";
  const std::string same = "Это уже текущая папка";
  const std::string nested = "Новая папка не может быть внутри старой и наоборот";
  const std::string full = "Папка должна быть пустой или ещё не существовать";
  struct Case {
    std::string folder;
    std::string refusal;  // empty: accepted
  };
  // Paths compare by whole names, not by characters: /usrlocal/Sync is accepted because "usrlocal"
  // is not "usr", and /home/u/Sync2 is no part of /home/u/Sync. Nesting counts both ways, so /home
  // is refused for holding the old folder. "/home/u/../../etc/vt-sync" becomes /etc/vt-sync before
  // it is judged.
  const Case cases[] = {
      {"", root},
      {"/", root},
      {"//./", root},
      {"Sync", root},
      {"./Sync", root},
      {"/usr", system},
      {"/usr/local/Sync", system},
      {"/etc/vt", system},
      {"/var/lib/Sync", system},
      {"/opt", system},
      {"/proc/self", system},
      {"/boot/x", system},
      {"/home/u", system},
      {"/home/u/", system},
      {"/home/u/Sync/", same},
      {"/home/u//./Sync", same},
      {"/home/u/sync", ""},  // another folder: names keep their letter case
      {"/home/u/Sync2", ""},
      {"/home/u/Sync/inner", nested},
      {"/home/u/Sync/../Other", ""},
      {"/home/u/../../etc/vt-sync", system},
      {"/home/u/Sync/..", system},
      {"/home/u/x/../Sync/inner", nested},
      {"/home/u/x/../Sync", same},
      {(temp.path() / "etc-link" / "vt").string(), system},  // a link into a system folder
      {"/home", nested},
      {"/usrlocal/Sync", ""},
      {(temp.path() / "full").string(), full},
      {(temp.path() / "file").string(), full},
      {(temp.path() / "empty").string(), ""},
      {(temp.path() / "new" / "deeper").string(), ""},
  };
  for (const auto& c : cases) {
    auto refused = check_new_sync_folder(c.folder, old_folder, fs::path(home));
    if (c.refusal.empty()) {
      // The streamed text is evaluated only when the expectation fails, which is when refused
      // holds a value, so an empty optional is not dereferenced here.
      EXPECT_FALSE(refused) << c.folder << ": " << refused->message;
    } else {
      ASSERT_TRUE(refused) << c.folder;
      EXPECT_EQ(refused->message, c.refusal) << c.folder;
    }
  }
}

// A signed-in account whose engine runs on an old folder that holds every kind of item.
class SyncFolderMove : public CommandsTest {
 protected:
  // sync_start comes last, once the key, the server address, the old folder and the replaced
  // engine part are all in place.
  void SetUp() override {
    auto started = devservice::DevService::start(devservice::Options{temp.path() / "service"});
    ASSERT_TRUE(started) << started.error().message;
    service = std::move(*started);
    // The session is reached without the app, so one left by an earlier test in the same process
    // would carry over into this one.
    sync::clear_session();
    // during_stop can be called from here and from forget_conflicts, so what a test puts into it
    // must bear running more than once.
    app.unregister_sync_root = [this](const std::string& id) {
      unregistered.push_back(id);
      platform::unregister_sync_root(*layer, id);
      if (during_stop) during_stop();
    };
    auto key = service->state().issue_key("demo", "Test", devservice::KeyKind::Plain);
    ASSERT_TRUE(key);
    old_folder = temp.path() / "home" / "Varnotek CDN";
    save([&](core::Settings& s) { s.sync_folder = old_folder.string(); });
    // The state a sign-in against the service leaves: its key stored, its server saved, the
    // engine running for the account.
    ASSERT_TRUE(keys.store_api_key("default", *key));
    save([&](core::Settings& s) { s.server = service->api_base(); });
    // The engine unregisters through its own layer; a test acts "during the stop" from the
    // step every stop takes after the engine thread has ended.
    sync::EngineParts parts = sync::engine_parts();
    // Only this part of the copy is replaced; the engine's other parts stay as they were.
    parts.forget_conflicts = [this] {
      if (during_stop) during_stop();
    };
    sync::set_engine_parts(parts);
    sync::sync_start(app);
    ASSERT_TRUE(engine_runs());
    ASSERT_EQ(settings().sync_folder, old_folder.string());
  }
  // Stopping the engine runs the forget_conflicts hook, which reaches during_stop through this, so
  // it has to happen while the fixture is still alive.
  void TearDown() override {
    sync::sync_stop(app, sync::Unregister::No);
    sync::clear_session();
  }

  // A move runs sync_stop and sync_start on the blocking pool, so app.state.sync is read under its
  // mutex.
  bool engine_runs() {
    std::lock_guard lock(app.state.sync_mutex);
    return app.state.sync.has_value();
  }

  // The id is made for "default", the account the key is stored under; the first move test looks
  // up the same id afterwards.
  void register_old_folder() {
    fs::create_directories(old_folder);
    platform::SyncRootInfo info;
    info.id = platform::sync_root_id_for(*layer, "default");
    info.path = old_folder.string();
    info.display_name_resource = "Varnotek CDN";
    ASSERT_TRUE(layer->register_sync_root(info));
  }

  // No content is written, so the file has a size of 5000 and no data on the disk: the kind
  // RemoveRule::Offline deletes.
  void cloud_only(const fs::path& folder, const std::string& name) {
    platform::PlaceholderCreateInfo entry;
    entry.relative_file_name = name;
    entry.fs_metadata.file_size = 5000;
    entry.file_identity = R"({"d":"site","f":"img","s":")" + name + R"(","i":1})";
    entry.flags = platform::CF_PLACEHOLDER_CREATE_FLAG_MARK_IN_SYNC;
    ASSERT_TRUE(layer->create_placeholders(folder, {&entry, 1}, platform::CF_CREATE_FLAG_NONE));
    // The layer reports on the call as a whole and on each entry, so both are checked.
    ASSERT_EQ(entry.result, platform::S_OK);
  }
  void placeholder_folder(const fs::path& folder, const std::string& name) {
    platform::PlaceholderCreateInfo entry;
    entry.relative_file_name = name;
    entry.fs_metadata.file_attributes = platform::FILE_ATTRIBUTE_DIRECTORY;
    entry.file_identity = "dir:" + name;
    entry.flags = platform::CF_PLACEHOLDER_CREATE_FLAG_MARK_IN_SYNC;
    ASSERT_TRUE(layer->create_placeholders(folder, {&entry, 1}, platform::CF_CREATE_FLAG_NONE));
  }
  // A file whose data is here and in sync with the service.
  void downloaded(const fs::path& path) {
    // The temporary stream is closed at the end of this statement, so the text is in the file
    // before the conversion.
    std::ofstream(path) << "downloaded";
    ASSERT_TRUE(layer->convert_to_placeholder(path, R"({"d":"site","f":"img","s":"x","i":2})",
                                              platform::CF_CONVERT_FLAG_MARK_IN_SYNC));
  }
  // A downloaded file edited here and not uploaded yet.
  void edited(const fs::path& path) {
    // The file has to be in sync first; the write through the layer then takes it out of sync, and
    // the walk counts it in local_only.
    downloaded(path);
    ASSERT_TRUE(layer->write_file(path, 0, "edited"));
  }

  std::unique_ptr<devservice::DevService> service;
  fs::path old_folder;
  std::function<void()> during_stop;
};

TEST_F(SyncFolderMove, CloudOnlyFilesGoDownloadedAndLocalFilesStayCountedApart) {
  register_old_folder();
  cloud_only(old_folder, "a.png");
  placeholder_folder(old_folder, "site");
  cloud_only(old_folder / "site", "b.png");
  downloaded(old_folder / "kept.txt");
  edited(old_folder / "edited.txt");
  fs::create_directories(old_folder / "docs");
  std::ofstream(old_folder / "docs" / "note.txt") << "only here";
  fs::create_directories(old_folder / "empty");
  // A change saved by someone else while the move runs.
  during_stop = [this] { save([](core::Settings& s) { s.language = "en"; }); };

  const fs::path new_folder = temp.path() / "home" / "Новая папка";
  // The spaces and the tab around the path are trimmed before it is checked and saved.
  auto moved = call("set_sync_folder", {{"folder", "  " + new_folder.string() + "\t"}});
  ASSERT_TRUE(moved.ok) << moved.error;
  // Removed are a.png and site/b.png. Kept are kept.txt, edited.txt and docs/note.txt, and of
  // these the edited file and the note are local only. The folders "site" and "empty" go too but
  // are not counted. Comparing the dumps also fixes the order of the keys.
  EXPECT_EQ(moved.value.dump(), nlohmann::ordered_json({{"folder", new_folder.string()},
                                                        {"removed", 2},
                                                        {"kept", 3},
                                                        {"local_only", 2}})
                                    .dump());

  EXPECT_FALSE(fs::exists(old_folder / "a.png"));
  EXPECT_FALSE(fs::exists(old_folder / "site"));
  EXPECT_FALSE(fs::exists(old_folder / "empty"));
  EXPECT_TRUE(fs::exists(old_folder / "kept.txt"));
  EXPECT_TRUE(fs::exists(old_folder / "edited.txt"));
  EXPECT_TRUE(fs::exists(old_folder / "docs" / "note.txt"));
  EXPECT_TRUE(fs::is_directory(new_folder));
  // The old folder's registration is gone; the restarted engine may already have registered the
  // new folder under the account's id.
  auto root = layer->find_sync_root(platform::sync_root_id_for(*layer, "default"));
  if (root) EXPECT_EQ(fs::path(root->path), fs::weakly_canonical(new_folder));

  auto s = settings();
  EXPECT_EQ(s.sync_folder, new_folder.string());
  // The language was saved after set_sync_folder had read the settings; it survives because
  // update_settings changes the record as it is at the time of the save.
  EXPECT_EQ(s.language, "en");
  ASSERT_FALSE(s.accounts.empty());
  EXPECT_EQ(s.accounts[0].sync_folder, new_folder.string());
  EXPECT_TRUE(engine_runs());
  // The restarted engine writes lines of its own at the same time, so the move's line need not
  // be the newest.
  EXPECT_THAT(log_texts(), ::testing::Contains("ok Папка синхронизации перенесена: " + new_folder.string()));
  EXPECT_EQ(menu_registrations, 1);
}

// With kept at 0, set_sync_folder removes the emptied old folder itself, which the walk leaves
// standing.
TEST_F(SyncFolderMove, AnOldFolderOfCloudOnlyFilesIsRemovedWhole) {
  register_old_folder();
  cloud_only(old_folder, "a.png");
  cloud_only(old_folder, "b.png");
  auto moved = call("set_sync_folder", {{"folder", (temp.path() / "home" / "B").string()}});
  ASSERT_TRUE(moved.ok) << moved.error;
  EXPECT_EQ(moved.value["removed"], 2);
  EXPECT_EQ(moved.value["kept"], 0);
  EXPECT_FALSE(fs::exists(old_folder));
}

TEST_F(SyncFolderMove, AFailedSaveStartsTheEngineAgainOnTheOldFolder) {
  register_old_folder();
  // The file turns read-only only during the stop, so the first read of the settings and the
  // folder checks pass and the later save is the step that fails.
  during_stop = [this] { ::chmod(settings_file().c_str(), 0444); };
  auto moved = call("set_sync_folder", {{"folder", (temp.path() / "home" / "C").string()}});
  ::chmod(settings_file().c_str(), 0644);
  ASSERT_FALSE(moved.ok);
  EXPECT_TRUE(engine_runs());
  EXPECT_EQ(settings().sync_folder, old_folder.string());
}

// Each of these is refused before the new folder is created and before the engine is stopped, so
// the running engine is not touched. The blank name is trimmed to an empty one and refused like a
// root.
TEST_F(SyncFolderMove, ARefusedFolderChangesNothing) {
  for (const std::string& folder : std::vector<std::string>{"   ", "relative", "/usr/share/vt", old_folder.string() + "/",
                                                            (old_folder / "inner").string()}) {
    auto refused = call("set_sync_folder", {{"folder", folder}});
    EXPECT_FALSE(refused.ok) << folder;
  }
  EXPECT_TRUE(engine_runs());
  EXPECT_TRUE(unregistered.empty());
  EXPECT_EQ(settings().sync_folder, old_folder.string());
}

}  // namespace
}  // namespace vt::commands
