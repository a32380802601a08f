// Whole-program file pages: the real client signed in against the development service and driven
// by the keyboard as a person drives it. A file removed by rm comes back through the trash page;
// an older version comes back through the versions page of a second launch. Checked on both
// sides: the folder gives the bytes and the service holds them. Screenshots of the pages stay in
// the test's output folder.
#include <gtest/gtest.h>
#include <signal.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "devservice/service.h"
#include "tests/e2e/sync_folder_e2e_fixture.h"

namespace vt::e2e {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

// The engine polls the service every 30 s unless something wakes it, and the sanitizer build is
// slow: every wait is generous, none is a measure of speed.
constexpr auto kSyncWait = 180s;

class PagesE2e : public SyncFolderE2e {
 protected:
  // Ctrl+K opens the search page with the focus in its field, a place the page always has. From
  // there the rail's buttons lie behind the title bar's three window buttons and the account
  // button, last to first: about, settings, log, (conflicts while there are any,) trash.
  bool open_trash_page() {
    if (!desktop.focus(kTitle) || !desktop.press({"ctrl+k"})) return false;
    std::this_thread::sleep_for(3s);
    if (!desktop.press(std::vector<std::string>(8, "shift+Tab"))) return false;
    if (!desktop.press({"space"})) return false;
    std::this_thread::sleep_for(3s);
    return true;
  }

  NotificationService notifications;
};

TEST_F(PagesE2e, AFileRemovedByRmComesBackThroughTheTrashPage) {
  ASSERT_TRUE(desktop.start_tray_host());
  ASSERT_TRUE(Desktop::wait_until([&] { return notifications.ready(); }));
  ASSERT_TRUE(start_signed_in());
  const fs::path file = local("demo-site/docs/readme.md");
  ASSERT_TRUE(checked("the demo tree shows in the folder", Desktop::wait_until([&] { return fs::exists(file); }, kSyncWait)))
      << desktop.stderr_of(client);
  const auto record = on_service("demo-site", "docs", "readme.md");
  ASSERT_TRUE(record);

  checked("rm deletes a synced file", desktop.run({"rm", file.string()}) == 0);
  ASSERT_TRUE(checked("the service keeps the deleted file in its trash", Desktop::wait_until(
                                                                              [&] {
                                                                                auto now = service->files().find(account, record->id);
                                                                                return now && now->state == devservice::FileState::Trashed;
                                                                              },
                                                                              kSyncWait)));

  // On the trash page: past the title bar's search and window buttons come "Обновить",
  // "Очистить корзину" and the filter; the filter leaves one row, whose first button restores.
  ASSERT_TRUE(open_trash_page());
  ASSERT_TRUE(desktop.press(std::vector<std::string>(11, "Tab")));
  ASSERT_TRUE(desktop.type("readme"));
  std::this_thread::sleep_for(2s);
  const fs::path output = VT_E2E_OUTPUT_DIR;
  checked("a screenshot of the trash page", desktop.save_screenshot(kTitle, output / "trash-page.png"));
  ASSERT_TRUE(desktop.press({"Tab", "space"}));

  checked("the service holds the file live again", Desktop::wait_until(
                                                       [&] {
                                                         auto now = on_service("demo-site", "docs", "readme.md");
                                                         return now && now->digest == record->digest;
                                                       },
                                                       kSyncWait));
  if (fuse) {
    checked("cat of the restored file gets its bytes", Desktop::wait_until(
                                                           [&] {
                                                             std::string bytes;
                                                             return desktop.run({"cat", file.string()}, &bytes) == 0 &&
                                                                    devservice::sha256_hex(bytes) == record->digest;
                                                           },
                                                           kSyncWait));
  } else {
    checked("the restored file is back in the folder with its size", Desktop::wait_until(
                                                                         [&] {
                                                                           std::error_code error;
                                                                           return fs::file_size(file, error) == static_cast<std::uintmax_t>(record->size) && !error;
                                                                         },
                                                                         kSyncWait));
  }
  std::this_thread::sleep_for(2s);
  checked("a screenshot of the trash page after the restore", desktop.save_screenshot(kTitle, output / "trash-page-restored.png"));
  expect_clean(client);
}

// A file that another device overwrote twice: the second launch with --versions opens its page,
// whose last row is the oldest version; restoring it puts those bytes back on the service and
// into the folder. The page's last button is the last stop of the window's keyboard order, so
// shift+Tab from a page without focus reaches it.
TEST_F(PagesE2e, TheVersionsPageOfASecondLaunchRestoresAnOlderVersion) {
  ASSERT_TRUE(desktop.start_tray_host());
  ASSERT_TRUE(Desktop::wait_until([&] { return notifications.ready(); }));
  ASSERT_TRUE(start_signed_in());
  const std::vector<std::string> contents = {"plan, first draft\n", "plan, second draft with more words\n",
                                             "plan, final\n"};
  for (const auto& content : contents) {
    ASSERT_TRUE(control("/files", {{"domain", "demo-site"}, {"folder", "docs"}, {"path", "plan.txt"}, {"content", content},
                                   {"if_exists", "overwrite"}}));
  }
  const fs::path file = local("demo-site/docs/plan.txt");
  ASSERT_TRUE(checked("the folder shows the file as the other device left it", Desktop::wait_until(
                                                                                   [&] {
                                                                                     std::error_code error;
                                                                                     return fs::file_size(file, error) == contents[2].size() && !error;
                                                                                   },
                                                                                   kSyncWait)))
      << desktop.stderr_of(client);

  auto second = desktop.start({"--versions", file.string()}, {"WEBKIT_DISABLE_COMPOSITING_MODE=1"});
  checked("the second launch hands the file over and ends", desktop.wait_exit(second, 60s) == 0);
  std::this_thread::sleep_for(4s);
  const fs::path output = VT_E2E_OUTPUT_DIR;
  checked("a screenshot of the versions page", desktop.save_screenshot(kTitle, output / "versions-page.png"));
  ASSERT_TRUE(desktop.focus(kTitle));
  ASSERT_TRUE(desktop.press({"shift+Tab"}));
  std::this_thread::sleep_for(1s);
  checked("a screenshot of the focused restore button", desktop.save_screenshot(kTitle, output / "versions-focus.png"));
  ASSERT_TRUE(desktop.press({"space"}));
  std::this_thread::sleep_for(2s);
  ASSERT_TRUE(desktop.press({"Return"}));  // the question's default answer

  const std::string oldest = devservice::sha256_hex(contents[0]);
  checked("the service holds the oldest bytes again", Desktop::wait_until(
                                                          [&] {
                                                            auto now = on_service("demo-site", "docs", "plan.txt");
                                                            return now && now->digest == oldest;
                                                          },
                                                          kSyncWait));
  if (fuse) {
    checked("cat of the file gets the restored bytes", Desktop::wait_until(
                                                           [&] {
                                                             std::string bytes;
                                                             return desktop.run({"cat", file.string()}, &bytes) == 0 && bytes == contents[0];
                                                           },
                                                           kSyncWait));
  }
  std::this_thread::sleep_for(2s);
  checked("a screenshot of the versions page after the restore", desktop.save_screenshot(kTitle, output / "versions-restored.png"));
  expect_clean(client);
}

// A file edited here while the client was stopped and on the service by another device meanwhile:
// the start keeps the service's version in its place and the user's beside it as a conflict
// copy, which is uploaded like any new file. "Оставить мою" on the conflicts page then puts the
// user's bytes on the service and sends the copy to the service's trash.
TEST_F(PagesE2e, KeepingMineOnTheConflictsPagePutsTheUsersBytesOnTheService) {
  ASSERT_TRUE(desktop.start_tray_host());
  ASSERT_TRUE(Desktop::wait_until([&] { return notifications.ready(); }));
  ASSERT_TRUE(start_signed_in());
  const fs::path file = local("demo-blog/css/site.css");
  ASSERT_TRUE(checked("the demo tree shows in the folder", Desktop::wait_until([&] { return fs::exists(file); }, kSyncWait)))
      << desktop.stderr_of(client);
  if (fuse) {
    const fs::path canonical = fs::canonical(desktop.sync_folder());
    ASSERT_TRUE(Desktop::wait_until([&] { return mounted_type(canonical) == "fuse.vtcdn"; }, 60s));
    std::string before;
    ASSERT_TRUE(desktop.run({"cat", file.string()}, &before) == 0);
  }
  // Stopped as a logout stops it, once the start has settled.
  std::this_thread::sleep_for(5s);
  ::kill(client.pid, SIGTERM);
  const auto code = desktop.wait_exit(client, 120s);
  ASSERT_TRUE(checked("SIGTERM ends the client", code == 0)) << (code ? *code : -1) << desktop.stderr_of(client);

  const std::string mine = "body { color: #0a0; } /* edited here */\n";
  const std::string theirs = "body { color: #a00; } /* edited on another device */\n";
  const fs::path source = desktop.temp_dir() / "mine.css";
  std::ofstream(source, std::ios::binary) << mine;
  ASSERT_TRUE(checked("cp edits the file while the client is stopped", desktop.run({"cp", source.string(), file.string()}) == 0));
  ASSERT_TRUE(control("/files", {{"domain", "demo-blog"}, {"folder", "css"}, {"path", "site.css"}, {"content", theirs},
                                 {"if_exists", "overwrite"}}));
  const auto original = on_service("demo-blog", "css", "site.css");
  ASSERT_TRUE(original);
  client = desktop.start({}, {"WEBKIT_DISABLE_COMPOSITING_MODE=1"});

  std::string copy_name;
  // The folder is briefly away while the started client mounts it again.
  const auto copy_uploaded = [&] {
    std::error_code error;
    for (const auto& item : fs::directory_iterator(local("demo-blog/css"), error)) {
      const std::string name = item.path().filename().string();
      if (name.find("конфликт") != std::string::npos && on_service("demo-blog", "css", name)) {
        copy_name = name;
        return true;
      }
    }
    return false;
  };
  ASSERT_TRUE(checked("the start makes a conflict copy and uploads it", Desktop::wait_until(copy_uploaded, kSyncWait)))
      << desktop.stderr_of(client);
  const auto copy = on_service("demo-blog", "css", copy_name);
  ASSERT_TRUE(copy);
  checked("the conflict copy holds the user's bytes", copy->digest == devservice::sha256_hex(mine));

  // The conflicts item shows on the rail while there are conflicts: it comes right after the log
  // going back from the account button. Its row's buttons follow the title bar's four.
  ASSERT_TRUE(desktop.focus(kTitle));
  ASSERT_TRUE(desktop.press({"ctrl+k"}));
  std::this_thread::sleep_for(3s);
  ASSERT_TRUE(desktop.press(std::vector<std::string>(8, "shift+Tab")));
  ASSERT_TRUE(desktop.press({"space"}));
  std::this_thread::sleep_for(3s);
  const fs::path output = VT_E2E_OUTPUT_DIR;
  checked("a screenshot of the conflicts page", desktop.save_screenshot(kTitle, output / "conflicts-page.png"));
  ASSERT_TRUE(desktop.press(std::vector<std::string>(12, "Tab")));
  std::this_thread::sleep_for(1s);
  checked("a screenshot of the focused button", desktop.save_screenshot(kTitle, output / "conflicts-focus.png"));
  ASSERT_TRUE(desktop.press({"space"}));
  std::this_thread::sleep_for(2s);
  ASSERT_TRUE(desktop.press({"Return"}));  // the question's default answer

  checked("the service holds the user's bytes in the file's place", Desktop::wait_until(
                                                                       [&] {
                                                                         auto now = on_service("demo-blog", "css", "site.css");
                                                                         return now && now->id == original->id &&
                                                                                now->digest == devservice::sha256_hex(mine);
                                                                       },
                                                                       kSyncWait));
  checked("the conflict copy goes to the service's trash", Desktop::wait_until(
                                                              [&] {
                                                                auto now = service->files().find(account, copy->id);
                                                                return now && now->state == devservice::FileState::Trashed;
                                                              },
                                                              kSyncWait));
  checked("the folder keeps the user's bytes and no copy",
          read_file(file) == mine && !fs::exists(local("demo-blog/css/" + copy_name)));
  std::this_thread::sleep_for(2s);
  checked("a screenshot of the conflicts page after the choice", desktop.save_screenshot(kTitle, output / "conflicts-resolved.png"));
  expect_clean(client);
}

// A share made for a file found by the search: the share button of its row opens the shares page
// for that file, whose create button makes a link with the card's defaults. The new link lands on
// the clipboard and serves the file's bytes.
TEST_F(PagesE2e, AShareOfASearchedFileServesTheFileByTheCopiedLink) {
  ASSERT_TRUE(desktop.start_tray_host());
  ASSERT_TRUE(Desktop::wait_until([&] { return notifications.ready(); }));
  ASSERT_TRUE(start_signed_in());
  const fs::path file = local("demo-site/docs/readme.md");
  ASSERT_TRUE(checked("the demo tree shows in the folder", Desktop::wait_until([&] { return fs::exists(file); }, kSyncWait)))
      << desktop.stderr_of(client);
  const auto record = on_service("demo-site", "docs", "readme.md");
  ASSERT_TRUE(record);

  // The search row's buttons follow its field: copy, copy a temporary link, share. The window
  // takes keys once its page has started (its first quota read).
  ASSERT_TRUE(Desktop::wait_until([&] { return requests_to("GET", "/quota") >= 1; }, 90s));
  std::this_thread::sleep_for(3s);
  ASSERT_TRUE(desktop.focus(kTitle));
  ASSERT_TRUE(desktop.press({"ctrl+k"}));
  std::this_thread::sleep_for(3s);
  ASSERT_TRUE(desktop.type("readme.md"));
  std::this_thread::sleep_for(3s);
  const fs::path output = VT_E2E_OUTPUT_DIR;
  checked("a screenshot of the search", desktop.save_screenshot(kTitle, output / "search-readme.png"));
  ASSERT_TRUE(desktop.press({"Tab", "Tab", "Tab", "space"}));
  std::this_thread::sleep_for(3s);
  // The keyboard order goes on from the share button, now hidden with its page, into the shares
  // page: "Все ссылки", "Обновить", the four fields and the create button.
  ASSERT_TRUE(desktop.press(std::vector<std::string>(7, "Tab")));
  std::this_thread::sleep_for(1s);
  checked("a screenshot of the shares page for the file", desktop.save_screenshot(kTitle, output / "shares-file.png"));
  ASSERT_TRUE(desktop.press({"space"}));

  const std::string prefix = service->api_base() + "/s/";
  std::string link;
  checked("the new link is on the clipboard", Desktop::wait_until(
                                                  [&] {
                                                    link = desktop.clipboard_text();
                                                    return link.starts_with(prefix);
                                                  },
                                                  60s));
  std::string bytes;
  checked("curl fetches the file by the link",
          desktop.run({"curl", "-sS", "-f", link}, &bytes) == 0 && devservice::sha256_hex(bytes) == record->digest);
  std::this_thread::sleep_for(2s);
  checked("a screenshot of the shares page with the new link", desktop.save_screenshot(kTitle, output / "shares-created.png"));
  expect_clean(client);
}

}  // namespace
}  // namespace vt::e2e
