// Whole-program tests of vtcdn-desktop: start-up, second launches, the window events, and the
// uninstall switches, on a real X display with a tray host and a session bus of their own.
#include <gtest/gtest.h>

#include <dirent.h>

#include <cstdlib>
#include <fstream>

#include "tests/e2e/desktop_harness.h"
#include "tests/e2e/seed.h"

namespace vt::e2e {
namespace {

using namespace std::chrono_literals;

// Windows are looked up by this title. The uninstaller's window carries it too, so a match alone
// does not tell which of the two is showing.
constexpr const char* kTitle = "Varnotek CDN";

// Runs the real program as separate processes and watches it from outside: windows, tray icons,
// notices, clipboard, files and exit codes. A test prepares settings and folders first, then
// starts the program, then polls until the expected state shows, because the processes work at
// their own pace. Tests that leave a client running stop it at the end.
class DesktopE2e : public ::testing::Test {
 protected:
  // A failed ASSERT here keeps the test body from running, so a missing display is reported once
  // with its reason and not as a series of timeouts.
  void SetUp() override {
    const char* display = std::getenv("VT_E2E_DISPLAY");
    ASSERT_TRUE(display && *display) << "the whole-program tests need an X display (run them under xvfb-run)";
    ::setenv("DISPLAY", display, 1);
    ASSERT_TRUE(notifications.ready()) << "the session bus has another notification service";
  }

  // The argument is raw JSON text for further members, without a comma at either end; the comma
  // before it is added here. Nothing is escaped, so the caller must pass valid JSON.
  std::string settings_with(const std::string& members) const {
    return "{\"server\": \"http://127.0.0.1:9\", \"language\": \"ru\", \"sync_folder\": \"" +
           desktop.sync_folder().string() + "\"" +
           (members.empty() ? "" : ", " + members) + "}";
  }

  // Looks through the notices collected so far, so one that came before the call counts as well.
  bool notice_titled(const std::string& title) const {
    for (const auto& notice : notifications.notices()) {
      if (notice.title == title) return true;
    }
    return false;
  }

  // A forwarded launch: it must hand its arguments over and end with 0.
  void second_launch(const std::vector<std::string>& args) {
    // ASSERT leaves this helper and not the calling test, which goes on with its next step after a
    // failure.
    auto process = desktop.start(args);
    auto code = desktop.wait_exit(process, 20s);
    ASSERT_TRUE(code.has_value()) << "the second launch did not end";
    EXPECT_EQ(*code, 0) << desktop.stderr_of(process);
  }

  // Members are built in this order and destroyed in reverse, so the notification service exists
  // before the desktop and outlasts it.
  NotificationService notifications;
  Desktop desktop;
};

TEST_F(DesktopE2e, FirstStartShowsMainCreatesTheTrayIconAndRecordsTheVersion) {
  // Comes before the client, so that a host for the icon is there when the client starts.
  ASSERT_TRUE(desktop.start_tray_host());
  desktop.write_settings(settings_with(""));
  // The link verbs below name service files: placeholders carrying their identities.
  std::vector<std::string> linked;
  // Two names for each of the five rounds of the link test below, ten in all. The space in the
  // second name tests the encoding of links.
  for (int round = 0; round < 5; ++round) {
    linked.push_back("a" + std::to_string(round) + ".png");
    linked.push_back("b c" + std::to_string(round) + ".png");
  }
  ASSERT_TRUE(seed_placeholders(desktop.cloud_files_dir(), desktop.sync_folder(), "site", "img", linked));
  auto client = desktop.start({});
  ASSERT_TRUE(Desktop::wait_until([&] { return desktop.window_viewable(kTitle); })) << desktop.stderr_of(client);
  // The file managers' entries are written at start, in the interface language (Thunar's last).
  const auto data = desktop.root() / "data";
  // Since this file is written last, waiting for it allows the other entries to be checked at once
  // without a wait of their own.
  EXPECT_TRUE(Desktop::wait_until([&] { return std::filesystem::exists(desktop.roaming() / "Thunar" / "uca.xml"); }));
  EXPECT_TRUE(std::filesystem::exists(data / "nautilus" / "scripts" / "Varnotek CDN" / "Копировать ссылку CDN"));
  EXPECT_TRUE(std::filesystem::exists(data / "kio" / "servicemenus" / "vtcdn-thumb.desktop"));
  ASSERT_TRUE(Desktop::wait_until([&] { return desktop.tray_icons() == 1; }));
  // The settings were written without a last version. The client must record its own and, as this
  // is a first start and not an update, show no update notice.
  ASSERT_TRUE(Desktop::wait_until([&] { return desktop.read_settings().find("\"last_version\": \"0.37.0\"") != std::string::npos; }))
      << desktop.read_settings() << desktop.stderr_of(client);
  EXPECT_FALSE(notice_titled("Varnotek CDN обновлён"));

  // Closing "main" hides it and the client stays.
  ASSERT_TRUE(desktop.request_close(kTitle));
  ASSERT_TRUE(Desktop::wait_until([&] { return !desktop.window_viewable(kTitle); }));
  // The window is no longer viewable but still exists, which tells hiding from destroying.
  EXPECT_EQ(desktop.count_windows(kTitle), 1);
  EXPECT_FALSE(desktop.wait_exit(client, 500ms).has_value());

  // A login autostart that meets the running client changes nothing.
  second_launch({"--autostart"});
  // Expected to time out: the full second gives a window that should stay hidden the time to
  // appear.
  EXPECT_FALSE(Desktop::wait_until([&] { return desktop.window_viewable(kTitle); }, 1s));

  // A page request brings "main" back; a forwarded launch never starts a second tray icon.
  second_launch({"--share", (desktop.sync_folder() / "site" / "img" / "a.png").string()});
  EXPECT_TRUE(Desktop::wait_until([&] { return desktop.window_viewable(kTitle); }));
  EXPECT_EQ(desktop.tray_icons(), 1);
  EXPECT_EQ(desktop.count_windows(kTitle), 1);

  // Two link verbs within the gathering time end in one clipboard text. Both launches start
  // together; on a loaded machine their hand-overs may still land more than 400 ms apart, so a
  // batch that the scheduler split is tried again with fresh names (a client that never
  // batches fails every round).
  bool batched = false;
  // The round number picks the file names, so a new try cannot be satisfied by links from an
  // earlier one.
  for (int round = 0; round < 5 && !batched; ++round) {
    const std::string a_name = "a" + std::to_string(round) + ".png";
    const std::string b_name = "b c" + std::to_string(round) + ".png";
    // Marks where the new notices begin, as those of earlier steps stay in the list.
    std::size_t notices_before = notifications.notices().size();
    auto a = desktop.start({"--copy-link", (desktop.sync_folder() / "site" / "img" / a_name).string()});
    auto b = desktop.start({"--copy-link", (desktop.sync_folder() / "site" / "img" / b_name).string()});
    // A launch that does not end in time gives no value, which is unequal to 0, so this catches
    // both a hang and a bad exit code.
    EXPECT_EQ(desktop.wait_exit(a, 20s), 0);
    EXPECT_EQ(desktop.wait_exit(b, 20s), 0);
    std::vector<Notice> copied;
    ASSERT_TRUE(Desktop::wait_until([&] {
      copied.clear();
      auto all = notifications.notices();
      for (std::size_t i = notices_before; i < all.size(); ++i) copied.push_back(all[i]);
      // Stops on one notice that counts two links, or on two notices, which means the batch was
      // split. One notice for a single link keeps the wait going, since the second may still
      // follow.
      return (copied.size() == 1 && copied[0].title == "Скопировано ссылок: 2") || copied.size() >= 2;
    })) << "no notice of the copied links";
    if (copied.size() != 1) continue;  // split into two batches by the scheduler
    std::string clipboard = desktop.clipboard_text();
    EXPECT_NE(clipboard.find("/site/img/" + a_name), std::string::npos) << clipboard;
    // The space must arrive as %20: "b c0.png" becomes "b%20c0.png" in the link.
    EXPECT_NE(clipboard.find("/site/img/b%20c" + std::to_string(round) + ".png"), std::string::npos) << clipboard;
    // The notice shows the very text that was put on the clipboard.
    EXPECT_EQ(clipboard, copied[0].body);
    batched = true;
  }
  EXPECT_TRUE(batched) << "two link verbs at once never came out as one clipboard text";
  desktop.stop(client);
}

TEST_F(DesktopE2e, AutostartKeepsMainHiddenAndAnUpdateIsAnnounced) {
  ASSERT_TRUE(desktop.start_tray_host());
  // A version older than the running one makes this start look like the first after an update.
  desktop.write_settings(settings_with("\"last_version\": \"0.36.0\""));
  auto client = desktop.start({"--autostart"});
  // The icon proves that the client is up, so a missing window later on is not just a slow start.
  ASSERT_TRUE(Desktop::wait_until([&] { return desktop.tray_icons() == 1; })) << desktop.stderr_of(client);
  ASSERT_TRUE(Desktop::wait_until([&] { return notice_titled("Varnotek CDN обновлён"); }));
  // Read without a wait, so the new version has to be in the settings by the time the notice is
  // seen.
  EXPECT_NE(desktop.read_settings().find("\"last_version\": \"0.37.0\""), std::string::npos);
  // Polls for the whole second in the hope of failure; a check made once could be too early to see
  // a window that opens late.
  EXPECT_FALSE(Desktop::wait_until([&] { return desktop.window_viewable(kTitle); }, 1s));
  desktop.stop(client);
}

TEST_F(DesktopE2e, UninstallRemovesVerbsSyncRootsAndKeysWithoutStartingTheShell) {
  const auto user = desktop.registry_dir();
  // The user's keys and the machine's are kept in two separate places, and the helpers need both.
  const auto machine = desktop.root() / "registry-machine";
  const std::string verb = "Software\\Classes\\*\\shell\\VarnotekCDN.CopyLink";
  const std::string thumb = "Software\\Classes\\SystemFileAssociations\\image\\shell\\VarnotekCDN.Thumb";
  const std::string other = "Software\\Classes\\*\\shell\\SomeoneElse";
  // The verbs are created with a subkey, so removing them has to take the whole tree. The third
  // key belongs to someone else and must survive.
  ASSERT_TRUE(create_user_keys(user, machine, {verb + "\\command", thumb + "\\command", other}));
  // The accounts are known in different ways: "a1" is in the settings' list, "a2" is named there
  // just as the active one, and "default" is in neither place. The clean-up must reach all three.
  const std::vector<std::string> accounts{"default", "a1", "a2"};
  auto ids = register_sync_roots(desktop.cloud_files_dir(), desktop.sync_folder(), accounts);
  ASSERT_EQ(ids.size(), 3u);
  desktop.write_settings(settings_with(
      "\"accounts\": [{\"id\": \"a1\", \"name\": \"\", \"server\": \"\", \"sync_folder\": \"\", \"hidden_domains\": []}], "
      "\"active\": \"a2\""));
  // The key's value comes from the environment, and the test stops here without it, before
  // anything is stored.
  const char* secret = std::getenv("VT_TEST_SECRET");
  ASSERT_NE(secret, nullptr);
  ASSERT_TRUE(store_keys(accounts, secret));

  // The file managers' entries: ours go, the user's own stay.
  const auto data = desktop.root() / "data";
  std::filesystem::create_directories(data / "nautilus" / "scripts" / "Varnotek CDN");
  // The stream is a temporary that closes at the end of the statement, so the file is complete
  // before the program starts.
  std::ofstream(data / "nautilus" / "scripts" / "Varnotek CDN" / "Копировать ссылку CDN") << "#!/bin/sh\n";
  std::filesystem::create_directories(data / "nemo" / "actions");
  std::ofstream(data / "nemo" / "actions" / "vtcdn-copy-link.nemo_action") << "[Nemo Action]\n";
  // A foreign action in the same folder as ours: clearing the folder as a whole would fail the
  // test.
  std::ofstream(data / "nemo" / "actions" / "mine.nemo_action") << "[Nemo Action]\n";
  std::filesystem::create_directories(desktop.roaming() / "Thunar");
  // Both actions share one file, so the uninstall has to edit it and cannot simply delete it.
  std::ofstream(desktop.roaming() / "Thunar" / "uca.xml")
      << "<?xml version=\"1.0\"?>\n<actions><action><name>Mine</name><unique-id>1-1</unique-id><command>true</command>"
         "</action><action><name>Ours</name><unique-id>vtcdn-copy-link</unique-id><command>x %F</command></action>"
         "</actions>\n";

  // The two switches are given together: one run must remove the stored keys as well as the
  // entries.
  auto process = desktop.start({"--forget-key", "--uninstall"});
  EXPECT_EQ(desktop.wait_exit(process, 30s), 0) << desktop.stderr_of(process);
  EXPECT_FALSE(std::filesystem::exists(data / "nautilus" / "scripts" / "Varnotek CDN"));
  EXPECT_FALSE(std::filesystem::exists(data / "nemo" / "actions" / "vtcdn-copy-link.nemo_action"));
  EXPECT_TRUE(std::filesystem::exists(data / "nemo" / "actions" / "mine.nemo_action"));
  std::ifstream uca(desktop.roaming() / "Thunar" / "uca.xml");
  const std::string actions((std::istreambuf_iterator<char>(uca)), std::istreambuf_iterator<char>());
  EXPECT_NE(actions.find("<name>Mine</name>"), std::string::npos) << actions;
  // Searching for the prefix finds any action of ours that is left, not just the one written
  // above.
  EXPECT_EQ(actions.find("vtcdn-"), std::string::npos) << actions;
  // The uninstall runs without a window.
  EXPECT_EQ(desktop.count_windows(kTitle), 0);

  // The checks ask for the parent keys, so an uninstall that removed just the "command" subkeys
  // would not pass.
  EXPECT_FALSE(user_key_exists(user, machine, verb));
  EXPECT_FALSE(user_key_exists(user, machine, thumb));
  EXPECT_TRUE(user_key_exists(user, machine, other));
  for (const auto& id : ids) EXPECT_FALSE(sync_root_registered(desktop.cloud_files_dir(), id)) << id;
  for (const auto& account : accounts) EXPECT_EQ(key_stored(account), false) << account;
  EXPECT_NE(desktop.read_settings().find("\"a1\""), std::string::npos);  // the settings stay
}

// The command lines of this user's processes whose program is `program`.
std::vector<std::vector<std::string>> command_lines_of(const std::filesystem::path& program) {
  std::vector<std::vector<std::string>> found;
  // Entries that are no process, or whose process has just ended, give no readable command line;
  // they end up with no arguments and are skipped below.
  for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
    std::ifstream in(entry.path() / "cmdline", std::ios::binary);
    std::string raw((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::vector<std::string> args;
    // Arguments are separated by zero bytes, with one after the last. For "a\0b\0" the loop takes
    // "a" at 0 and "b" at 2, then start is 4, the size, and it ends without adding an empty
    // argument.
    for (std::size_t start = 0; start < raw.size();) {
      auto end = raw.find('\0', start);
      // Without a closing zero byte the rest of the text is the last argument.
      if (end == std::string::npos) end = raw.size();
      args.push_back(raw.substr(start, end - start));
      start = end + 1;
    }
    // This is the name the process was started under, so the match needs the same full path as
    // text.
    if (!args.empty() && args[0] == program.string()) found.push_back(args);
  }
  return found;
}

TEST_F(DesktopE2e, UninstallUiStartsAPrivateCopyAsTheUninstaller) {
  auto launcher = desktop.start({"--uninstall-ui"});
  EXPECT_EQ(desktop.wait_exit(launcher, 30s), 0) << desktop.stderr_of(launcher);
  // The folder's name contains the launcher's process id, so it can be worked out only after the
  // start.
  auto folder = desktop.temp_dir() / ("vtcdn-uninstall-" + std::to_string(launcher.pid));
  auto copy = folder / "Varnotek CDN Uninstall.exe";
  ASSERT_TRUE(std::filesystem::exists(copy));
  // The mask leaves the plain permission bits; the folder must be open to its owner and closed to
  // group and others.
  EXPECT_EQ(std::filesystem::status(folder).permissions() & std::filesystem::perms::all, std::filesystem::perms::owner_all);
  EXPECT_EQ(std::filesystem::file_size(copy), std::filesystem::file_size(desktop_program()));

  std::vector<std::vector<std::string>> running;
  // The copy runs on after its launcher has ended, so it is looked for among the running
  // processes. The last poll leaves its findings in the outer variable for the check below.
  ASSERT_TRUE(Desktop::wait_until([&] {
    running = command_lines_of(copy);
    return !running.empty();
  }));
  // The copy is told the program's original folder, as its own location in the temporary folder
  // does not reveal it.
  EXPECT_EQ(running[0], (std::vector<std::string>{copy.string(), "--uninstall-run",
                                                  desktop_program().parent_path().string()}));
  // The copy shows the uninstaller window and nothing of the normal client.
  EXPECT_TRUE(Desktop::wait_until([&] { return desktop.window_viewable(kTitle); }));
  EXPECT_EQ(desktop.tray_icons(), 0);
  // The harness did not start the copy itself and holds no handle for it, so it is found by its
  // executable and ended here; otherwise it would outlive the test.
  for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
    std::error_code error;
    // With the error code, entries without a readable link give an empty path instead of an
    // exception. A match is a process folder, so its name can be turned into a number in the next
    // line.
    if (std::filesystem::read_symlink(entry.path() / "exe", error) == copy) {
      Process copy_process{std::stoi(entry.path().filename().string()), {}};
      ::kill(copy_process.pid, SIGTERM);
    }
  }
}

TEST_F(DesktopE2e, AShellThatCannotBeBuiltEndsWith101) {
  // Overrides the display for this one process with a display number where no server is expected,
  // so the window system cannot be opened.
  auto process = desktop.start({}, {"DISPLAY=:4711"});
  auto code = desktop.wait_exit(process, 30s);
  ASSERT_TRUE(code.has_value());
  EXPECT_EQ(*code, 101);
  // Searching backwards from position 0 can match at the very start alone, so the message must be
  // the first thing on the error output.
  EXPECT_EQ(desktop.stderr_of(process).rfind("Varnotek CDN failed to start: ", 0), 0u) << desktop.stderr_of(process);
}

}  // namespace
}  // namespace vt::e2e
