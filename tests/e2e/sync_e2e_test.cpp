// Whole-program sync: the real client signed in through its page against the development
// service, its sync folder used by ordinary programs (cat, cp, mv, rm) the way a person uses it,
// and another device changing files on the service meanwhile. Every step is checked on both
// sides: what the folder shows and what the service holds.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/xattr.h>

#include <cstdlib>
#include <fstream>
#include <iostream>
#include <memory>
#include <sstream>
#include <thread>

#include <nlohmann/json.hpp>

#include "devservice/service.h"
#include "platform/cloud_files/cloud_files.h"
#include "platform/cloud_files/fuse_front.h"
#include "platform/cloud_files/fuse_testing.h"
#include "tests/e2e/seed.h"
#include "tests/e2e/sync_folder_e2e_fixture.h"

namespace vt::e2e {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

// Deletions in one batch above this many are held until the user confirms them.
constexpr int kDeleteGuard = 3;
// The engine polls the service every 30 s unless something wakes it, and the sanitizer build is
// slow: every wait is generous, none is a measure of speed.
constexpr auto kSyncWait = 180s;

class SyncE2e : public SyncFolderE2e {
 protected:
  // A file written into the folder by cp, once the service holds it and it is marked in sync.
  std::optional<devservice::FileRecord> synced(const std::string& folder, const std::string& stored,
                                               const std::string& content) {
    const fs::path source = desktop.temp_dir() / "synced.txt";
    std::ofstream(source, std::ios::binary | std::ios::trunc) << content;
    const fs::path path = local("demo-site/" + folder + "/" + stored);
    if (desktop.run({"cp", source.string(), path.string()}) != 0) return std::nullopt;
    std::optional<devservice::FileRecord> record;
    Desktop::wait_until(
        [&] {
          record = on_service("demo-site", folder, stored);
          return record && record->digest == devservice::sha256_hex(content) &&
                 attribute(path, "user.varnotek.in_sync") == "yes";
        },
        kSyncWait);
    return record && attribute(path, "user.varnotek.in_sync") == "yes" ? record : std::nullopt;
  }
  bool trashed(std::int64_t id) {
    auto record = service->files().find(account, id);
    return record && record->state == devservice::FileState::Trashed;
  }

  // What once lost data through the mount: each done as a user does it, each checked on the
  // service.
  void folder_faults() {
    // An edit renamed before the client sent it goes to the service as an edit.
    const auto b1 = synced("docs", "b1.txt", "v1\n");
    ASSERT_TRUE(checked("a new file is synced", b1.has_value()));
    const std::string v2 = "v2, edited here";
    checked("printf writes a file and mv renames it at once",
            desktop.run({"sh", "-c", "printf '" + v2 + "' > \"$0\" && mv \"$0\" \"$1\"", local("demo-site/docs/b1.txt").string(),
                         local("demo-site/docs/b2.txt").string()}) == 0);
    checked("the edit renamed before it was sent reaches the service", Desktop::wait_until(
                                                                           [&] {
                                                                             auto record = on_service("demo-site", "docs", "b2.txt");
                                                                             return record && record->id == b1->id &&
                                                                                    record->digest == devservice::sha256_hex(v2) &&
                                                                                    !on_service("demo-site", "docs", "b1.txt");
                                                                           },
                                                                           kSyncWait));

    // `mv -f` over another synced file: the one replaced goes to the trash, nothing else.
    const auto c1 = synced("docs", "c1.txt", "c1 bytes\n");
    const auto c2 = synced("docs", "c2.txt", "c2 bytes\n");
    ASSERT_TRUE(checked("two more files are synced", c1 && c2));
    checked("mv -f replaces one synced file with another",
            desktop.run({"mv", "-f", local("demo-site/docs/c1.txt").string(), local("demo-site/docs/c2.txt").string()}) == 0);
    checked("the service holds the first file under the second name and the second in its trash",
            Desktop::wait_until(
                [&] {
                  auto record = on_service("demo-site", "docs", "c2.txt");
                  return record && record->id == c1->id && record->digest == c1->digest &&
                         !on_service("demo-site", "docs", "c1.txt") && trashed(c2->id);
                },
                kSyncWait));
    checked("the folder holds the first file's bytes under the second name",
            read_file(local("demo-site/docs/c2.txt")) == "c1 bytes\n" && !fs::exists(local("demo-site/docs/c1.txt")));

    // Hard links: the folder takes none, so no name ever reads zeros when another is freed.
    const auto h1 = synced("docs", "h1.txt", "linked bytes\n");
    ASSERT_TRUE(checked("a file to link is synced", h1.has_value()));
    checked("ln is refused in the folder",
            desktop.run({"ln", local("demo-site/docs/h1.txt").string(), local("demo-site/docs/h2.txt").string()}) != 0 &&
                !fs::exists(local("demo-site/docs/h2.txt")));

    // A folder made by mkdir, holding an uploaded file, renamed by mv.
    checked("mkdir makes a folder in the sync folder", desktop.run({"mkdir", local("demo-site/docs/trip").string()}) == 0);
    const auto trip = synced("docs", "trip/a.txt", "trip notes\n");
    ASSERT_TRUE(checked("a file in the new folder is synced", trip.has_value()));
    checked("mv renames the folder",
            desktop.run({"mv", local("demo-site/docs/trip").string(), local("demo-site/docs/holiday").string()}) == 0);
    checked("the service renames the folder the user made", Desktop::wait_until(
                                                                 [&] {
                                                                   auto record = on_service("demo-site", "docs", "holiday/a.txt");
                                                                   return record && record->id == trip->id &&
                                                                          !on_service("demo-site", "docs", "trip/a.txt");
                                                                 },
                                                                 kSyncWait));
  }

  NotificationService notifications;
};

TEST_F(SyncE2e, TheFolderAndTheServiceFollowEachOtherWhileEveryProgramUsesTheFolder) {
  ASSERT_TRUE(desktop.start_tray_host());
  ASSERT_TRUE(Desktop::wait_until([&] { return notifications.ready(); }));
  auto key = service->state().issue_key(account, "Рабочий ноутбук", devservice::KeyKind::Plain);
  ASSERT_TRUE(key);
  write_account_settings(kDeleteGuard);

  // Signing in as a person does: the key typed into the page.
  client = desktop.start({}, {"WEBKIT_DISABLE_COMPOSITING_MODE=1"});
  ASSERT_TRUE(Desktop::wait_until([&] { return sign_in_card_shown(); }, 90s)) << desktop.stderr_of(client);
  ASSERT_TRUE(desktop.focus(kTitle));
  ASSERT_TRUE(desktop.press({"Tab", "Tab", "Tab", "Tab", "Tab", "space", "Tab"}));
  ASSERT_TRUE(desktop.type(*key));
  ASSERT_TRUE(desktop.press({"Return"}));
  ASSERT_TRUE(checked("the key typed into the page signs in",
                      Desktop::wait_until([&] { return requests_to("GET", "/quota") >= 1; }, 90s)))
      << desktop.stderr_of(client);
  std::this_thread::sleep_for(2s);  // the signed-in view paints its first frame
  const fs::path output = VT_E2E_OUTPUT_DIR;
  checked("a screenshot of the main window after sign-in",
          desktop.save_screenshot(kTitle, output / "main-window-signed-in.png"));

  // The demo tree arrives as cloud-only files, through the mount where FUSE is usable.
  const fs::path readme = local("demo-site/docs/readme.md");
  const bool tree = Desktop::wait_until(
      [&] {
        return fs::exists(readme) && fs::exists(local("demo-site/photos-2024/2024/jan/beach day.png")) &&
               fs::exists(local("demo-blog/drafts/first post.md"));
      },
      kSyncWait);
  ASSERT_TRUE(checked("the demo tree shows in the folder", tree)) << desktop.stderr_of(client);
  const fs::path canonical = fs::canonical(desktop.sync_folder());
  if (fuse) {
    ASSERT_TRUE(checked("the folder is mounted for every program",
                        Desktop::wait_until([&] { return mounted_type(canonical) == "fuse.vtcdn"; }, 60s)));
  }
  auto readme_record = on_service("demo-site", "docs", "readme.md");
  ASSERT_TRUE(readme_record);
  struct stat before {};
  ASSERT_EQ(::stat(readme.c_str(), &before), 0);
  checked("a file of the tree has the service's size", before.st_size == readme_record->size);
  if (fuse) checked("the file is cloud-only before it is read", attribute(readme, "user.varnotek.state") == "cloud-only");

  // A read by cat gets the service's bytes (or, without the mount, is refused and never reads zeros).
  std::string bytes;
  const int cat = desktop.run({"cat", readme.string()}, &bytes);
  if (fuse) {
    checked("cat of a cloud-only file gets the service's bytes",
            cat == 0 && devservice::sha256_hex(bytes) == readme_record->digest);
    checked("the file read is on the device afterwards", attribute(readme, "user.varnotek.state") == "on-device");
  } else {
    checked("cat of a cloud-only file without the mount is refused",
            cat != 0 && bytes.find_first_not_of('\0') == std::string::npos && bytes.empty());
    auto layer = platform::make_local_cloud_files({desktop.cloud_files_dir()});
    auto through_layer = layer->read_file(readme, 0, readme_record->size);
    checked("a read through the layer gets the service's bytes",
            through_layer && devservice::sha256_hex(*through_layer) == readme_record->digest);
  }

  // A new file written by cp goes to the service.
  const std::string note = "Заметка с этого компьютера.\n";
  const fs::path source = desktop.temp_dir() / "note.txt";
  std::ofstream(source, std::ios::binary) << note;
  checked("cp writes a new file into the folder",
          desktop.run({"cp", source.string(), local("demo-site/docs/note.txt").string()}) == 0);
  checked("the new file arrives on the service", Desktop::wait_until(
                                                     [&] {
                                                       auto record = on_service("demo-site", "docs", "note.txt");
                                                       return record && record->digest == devservice::sha256_hex(note);
                                                     },
                                                     kSyncWait));

  // A new subfolder made by mkdir with a file in it.
  const fs::path march = local("demo-site/photos-2024/2024/mar");
  checked("mkdir and cp make a new subfolder with a file",
          desktop.run({"mkdir", "-p", march.string()}) == 0 &&
              desktop.run({"cp", source.string(), (march / "spring.txt").string()}) == 0);
  checked("the file in the new subfolder arrives on the service", Desktop::wait_until(
                                                                      [&] {
                                                                        auto record = on_service("demo-site", "photos-2024", "2024/mar/spring.txt");
                                                                        return record && record->digest == devservice::sha256_hex(note);
                                                                      },
                                                                      kSyncWait));

  // A rename by mv and a delete by rm: the service follows.
  const auto renamed_id = on_service("demo-site", "docs", "Отчёт за май.txt");
  ASSERT_TRUE(renamed_id);
  checked("mv renames a file in the folder",
          desktop.run({"mv", local("demo-site/docs/Отчёт за май.txt").string(),
                       local("demo-site/docs/Отчёт за июнь.txt").string()}) == 0);
  checked("the service renames the file", Desktop::wait_until(
                                              [&] {
                                                auto record = on_service("demo-site", "docs", "Отчёт за июнь.txt");
                                                return record && record->id == renamed_id->id &&
                                                       !on_service("demo-site", "docs", "Отчёт за май.txt");
                                              },
                                              kSyncWait));
  checked("mv moves a file to another folder",
          desktop.run({"mv", readme.string(), local("demo-site/files/readme.md").string()}) == 0);
  checked("the service moves the file and keeps it", Desktop::wait_until(
                                                         [&] {
                                                           auto record = on_service("demo-site", "files", "readme.md");
                                                           return record && record->id == readme_record->id &&
                                                                  record->digest == readme_record->digest &&
                                                                  !on_service("demo-site", "docs", "readme.md");
                                                         },
                                                         kSyncWait));
  const auto deleted = on_service("demo-site", "img", "logo.png");
  ASSERT_TRUE(deleted);
  checked("rm deletes a file in the folder", desktop.run({"rm", local("demo-site/img/logo.png").string()}) == 0);
  checked("the service sends the deleted file to its trash", Desktop::wait_until(
                                                                 [&] {
                                                                   auto record = service->files().find(account, deleted->id);
                                                                   return record && record->state == devservice::FileState::Trashed;
                                                                 },
                                                                 kSyncWait));

  // Another device changes one file and deletes another: the folder follows.
  const std::string changed = "body { font-family: serif; color: #333; }\n";
  ASSERT_TRUE(control("/files", {{"domain", "demo-blog"}, {"folder", "css"}, {"path", "site.css"}, {"content", changed},
                                 {"if_exists", "overwrite"}}));
  const auto moved = on_service("demo-site", "files", "sample-1mb.bin");
  ASSERT_TRUE(moved);
  ASSERT_TRUE(control("/files/move", {{"id", moved->id}, {"domain", "demo-site"}, {"folder", "files"},
                                      {"path", "sample renamed.bin"}}));
  const auto gone = on_service("demo-blog", "drafts", "first post.md");
  ASSERT_TRUE(gone);
  ASSERT_TRUE(control("/files/delete", {{"id", gone->id}}));
  checked("a file another device changed shows its new content", Desktop::wait_until(
                                                                      [&] {
                                                                        struct stat now {};
                                                                        return ::stat(local("demo-blog/css/site.css").c_str(), &now) == 0 &&
                                                                               now.st_size == static_cast<off_t>(changed.size());
                                                                      },
                                                                      kSyncWait));
  if (fuse) {
    std::string css;
    checked("cat of the changed file gets the new bytes",
            desktop.run({"cat", local("demo-blog/css/site.css").string()}, &css) == 0 && css == changed);
  }
  checked("a file another device renamed follows in the folder", Desktop::wait_until(
                                                                      [&] {
                                                                        struct stat now {};
                                                                        return !fs::exists(local("demo-site/files/sample-1mb.bin")) &&
                                                                               ::stat(local("demo-site/files/sample renamed.bin").c_str(), &now) == 0 &&
                                                                               now.st_size == moved->size;
                                                                      },
                                                                      kSyncWait));
  if (fuse) {
    checked("the renamed file stays cloud-only",
            attribute(local("demo-site/files/sample renamed.bin"), "user.varnotek.state") == "cloud-only");
  }
  checked("a file another device deleted leaves the folder",
          Desktop::wait_until([&] { return !fs::exists(local("demo-blog/drafts/first post.md")); }, kSyncWait));

  // Edited here after another device's change: the edit goes to the service as the same file.
  const std::string edited = "body { font-family: monospace; }\n";
  const fs::path edit_source = desktop.temp_dir() / "site.css";
  std::ofstream(edit_source, std::ios::binary) << edited;
  const auto css_record = on_service("demo-blog", "css", "site.css");
  ASSERT_TRUE(css_record);
  checked("cp overwrites a file that another device changed",
          desktop.run({"cp", edit_source.string(), local("demo-blog/css/site.css").string()}) == 0);
  checked("the service keeps the edit as the same file", Desktop::wait_until(
                                                             [&] {
                                                               auto record = on_service("demo-blog", "css", "site.css");
                                                               return record && record->id == css_record->id &&
                                                                      record->digest == devservice::sha256_hex(edited);
                                                             },
                                                             kSyncWait));

  if (fuse) folder_faults();
  if (HasFatalFailure()) return;

  // Stopped by SIGTERM, as a logout stops it, and started again: the client ends in order by
  // itself (the mount down and the files back before it exits, not left to its watchdog), is
  // mounted again, and nothing that is in sync already is sent a second time. The stop comes as
  // soon as the service holds the edit, possibly before the client has recorded the upload's
  // reply: the start must not take the service's copy of that edit for another device's change.
  expect_clean(client);
  ::kill(client.pid, SIGTERM);
  checked("SIGTERM ends the client with exit code 0", desktop.wait_exit(client, 120s) == 0);
  expect_clean(client);
  if (fuse) checked("the exited client has unmounted the folder", mounted_type(canonical).empty());
  checked("the exited client has put the files back in the folder",
          read_file(local("demo-site/docs/note.txt")) == note);
  auto uploads = [&] { return requests_to("POST", "/upload") + requests_to("POST", "/upload/session/start"); };
  const int uploads_before = uploads();
  const int polls_before = requests_to("GET", "/sync/changes");
  client = desktop.start({}, {"WEBKIT_DISABLE_COMPOSITING_MODE=1"});
  if (fuse) {
    checked("the started client mounts the folder again",
            Desktop::wait_until([&] { return mounted_type(canonical) == "fuse.vtcdn"; }, 90s));
  }
  checked("the started client polls the service with the stored key",
          Desktop::wait_until([&] { return requests_to("GET", "/sync/changes") > polls_before; }, 90s));
  std::this_thread::sleep_for(15s);  // several local passes over the folder
  if (!checked("nothing in sync is uploaded again after the start", uploads() == uploads_before)) {
    for (const auto& request : service->control().requests()) {
      if (request.method != "POST" || !request.path.starts_with("/upload")) continue;
      std::cout << "sent: " << request.path;
      for (const auto& part : request.parts) std::cout << " " << part.name << "=" << (part.filename.empty() ? part.text : part.filename);
      std::cout << "\n";
    }
  }
  if (fuse) {
    std::string css;
    checked("a file edited before the stop reads the same after the start",
            desktop.run({"cat", local("demo-blog/css/site.css").string()}, &css) == 0 && css == edited);
  }
  bool conflict_copy = false;
  for (const auto& item : fs::directory_iterator(local("demo-blog/css")))
    conflict_copy = conflict_copy || item.path().filename().string().find("конфликт") != std::string::npos;
  checked("the edit sent before the stop makes no conflict copy after the start", !conflict_copy);

  // More deletions at once than the guard lets through: the service keeps the files, the user is asked.
  struct Held {
    std::string folder, stored;
  };
  const std::vector<Held> many = {
      {"photos-2024", "2024/jan/beach day.png"},
      {"photos-2024", "2024/feb/notes.txt"},
      {"files", "empty.txt"},
      {"img", "Team photo 2024.png"},
  };
  ASSERT_GT(static_cast<int>(many.size()), kDeleteGuard);
  std::vector<std::string> rm{"rm"};
  for (const auto& held : many) rm.push_back(local("demo-site/" + held.folder + "/" + held.stored).string());
  checked("rm deletes more files than the delete guard allows", desktop.run(rm) == 0);
  checked("the user is asked to confirm the held deletions", Desktop::wait_until(
                                                                 [&] {
                                                                   for (const auto& notice : notifications.notices())
                                                                     if (notice.title == "Подтвердите удаление на CDN") return true;
                                                                   return false;
                                                                 },
                                                                 60s));
  bool all_kept = true;
  for (const auto& held : many) all_kept = all_kept && on_service("demo-site", held.folder, held.stored).has_value();
  checked("the held files stay on the service", all_kept);

  // "Bring files back" on the overview: search (Ctrl+K) puts the focus in a known place, from
  // which the rail's overview button is twelve steps back and the banner's button sixteen on.
  ASSERT_TRUE(desktop.focus(kTitle));
  ASSERT_TRUE(desktop.press({"ctrl+k"}));
  std::this_thread::sleep_for(3s);
  ASSERT_TRUE(desktop.press({"shift+Tab", "shift+Tab", "shift+Tab", "shift+Tab", "shift+Tab", "shift+Tab", "shift+Tab",
                             "shift+Tab", "shift+Tab", "shift+Tab", "shift+Tab", "shift+Tab", "space"}));
  std::this_thread::sleep_for(3s);
  ASSERT_TRUE(desktop.press({"Tab", "Tab", "Tab", "Tab", "Tab", "Tab", "Tab", "Tab", "Tab", "Tab", "Tab", "Tab", "Tab",
                             "Tab", "Tab", "Tab", "space"}));
  checked("the held files come back to the folder", Desktop::wait_until(
                                                        [&] {
                                                          for (const auto& held : many)
                                                            if (!fs::exists(local("demo-site/" + held.folder + "/" + held.stored)))
                                                              return false;
                                                          return true;
                                                        },
                                                        kSyncWait));
  // Deleted again a moment later: mirrored like any other deletion.
  const auto again = on_service("demo-site", many[1].folder, many[1].stored);
  ASSERT_TRUE(again);
  checked("rm deletes a file brought back",
          desktop.run({"rm", local("demo-site/" + many[1].folder + "/" + many[1].stored).string()}) == 0);
  checked("the file brought back and deleted again goes to the trash",
          Desktop::wait_until([&] { return trashed(again->id); }, kSyncWait));

  // Signing out through the page: search (Ctrl+K) puts the focus in a known place, the account
  // button opens the account settings, whose first control is the sign-out.
  expect_clean(client);
  ASSERT_TRUE(desktop.focus(kTitle));
  // The page gets time to switch views between the steps; a loaded machine is slow to paint.
  ASSERT_TRUE(desktop.press({"ctrl+k"}));
  std::this_thread::sleep_for(3s);
  ASSERT_TRUE(desktop.press({"shift+Tab", "shift+Tab", "shift+Tab", "shift+Tab", "space"}));
  std::this_thread::sleep_for(3s);
  ASSERT_TRUE(desktop.press({"Tab", "Tab", "Tab", "Tab", "Tab", "Tab", "Tab", "Tab", "Tab", "Tab", "Tab", "Tab", "Tab",
                             "Tab", "space"}));
  std::this_thread::sleep_for(3s);
  ASSERT_TRUE(desktop.press({"Return"}));  // the confirmation's default answer
  checked("signing out forgets the key", Desktop::wait_until([&] { return stored_key("default").empty(); }, 60s));
  if (fuse) {
    checked("signing out gives the folder back unmounted",
            Desktop::wait_until([&] { return mounted_type(canonical).empty(); }, 60s));
  }
  checked("the folder keeps its files after sign-out",
          fs::exists(local("demo-site/docs/note.txt")) && read_file(local("demo-site/docs/note.txt")) == note);
  EXPECT_FALSE(desktop.wait_exit(client, 2s).has_value()) << desktop.stderr_of(client);
  expect_clean(client);
}

}  // namespace
}  // namespace vt::e2e
