/*
 * Tests the pieces around the removal: the shell verb keys, the silent uninstall with its settings
 * and language readers, and the launcher that copies the program and starts the copy. Registry
 * work runs on a fake, while settings and program files are real ones in a temporary folder. The
 * cleanup and start callbacks record their arguments instead of acting, so order and content can
 * be compared exactly. The launcher tests follow its sequence of folder, copy and start, and check
 * what must not have happened when a step fails.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include "base/testing/temp_folder.h"
#include "desktop/core/settings/settings_test_files.h"
#include "desktop/shell/uninstall/uninstall_cleanup.h"
#include "desktop/shell/uninstall/uninstall_launcher.h"
#include "desktop/shell/verbs/shell_verbs.h"
#include "platform/registry_fake.h"

namespace vt::shell {
namespace {

using vt::testing::TempFolder;
using core::testing::read_bytes;
using core::testing::write_bytes;

TEST(ShellVerbs, EveryVerbKeyGoesAndNothingElse) {
  platform::FakeRegistry registry;
  const auto hkcu = platform::Hive::HKEY_CURRENT_USER;
  for (auto key : kShellVerbKeys) {
    // Leaves one key uncreated, so that remove_shell_verbs has to get past a missing key and still
    // remove the others.
    if (key.find("CopySignedLink") != std::string_view::npos) continue;  // a missing one is skipped
    // Each verb gets a subkey, so removing it has to take a whole subtree and not just an empty
    // key.
    ASSERT_TRUE(registry.create_key(hkcu, std::string(key) + "\\command"));
  }
  ASSERT_TRUE(registry.create_key(hkcu, "Software\\Classes\\*\\shell\\Other.Verb"));
  // The same key in the machine's hive must survive, because only the user's hive is to be
  // changed.
  ASSERT_TRUE(registry.create_key(platform::Hive::HKEY_LOCAL_MACHINE, std::string(kShellVerbKeys[0])));

  remove_shell_verbs(registry);

  for (auto key : kShellVerbKeys) EXPECT_FALSE(registry.open_key(hkcu, key)) << key;
  EXPECT_TRUE(registry.open_key(hkcu, "Software\\Classes\\*\\shell\\Other.Verb"));
  EXPECT_TRUE(registry.open_key(platform::Hive::HKEY_LOCAL_MACHINE, kShellVerbKeys[0]));
}

// The active id "a2" is missing from the stored account list, yet the reader has to return it,
// after the listed ones.
TEST(SilentUninstall, DefaultFirstThenEveryAccount) {
  TempFolder temp;
  write_bytes(temp.path() / "com.varnotek.cdn.desktop" / "settings.json",
              R"({"server":"","sync_folder":"","accounts":[{"id":"default","name":"","server":"","sync_folder":"","hidden_domains":[]},)"
              R"({"id":"a1","name":"","server":"","sync_folder":"","hidden_domains":[]}],"active":"a2"})");
  auto accounts = read_uninstall_settings(temp.path());
  std::vector<std::string> ids;
  for (const auto& account : accounts) ids.push_back(account.id);
  EXPECT_EQ(ids, (std::vector<std::string>{"default", "a1", "a2"}));  // the active one is always listed

  std::vector<std::string> calls;
  CleanupServices services{[&] { calls.push_back("verbs"); },
                           [&](const std::string& id) { calls.push_back("unregister " + id); },
                           [&](const std::string& id) { calls.push_back("forget " + id); }};
  // With false no key is forgotten. "default" is unregistered twice, once as the fixed first step
  // and once as a listed account.
  silent_uninstall(services, accounts, false);
  EXPECT_EQ(calls, (std::vector<std::string>{"verbs", "unregister default", "unregister default", "unregister a1",
                                             "unregister a2"}));
  calls.clear();
  // An empty list still has to handle "default", and true adds forgetting its key.
  silent_uninstall(services, {}, true);
  EXPECT_EQ(calls, (std::vector<std::string>{"verbs", "unregister default", "forget default"}));
}

TEST(SilentUninstall, UnreadableSettingsGiveNoAccounts) {
  TempFolder temp;
  EXPECT_TRUE(read_uninstall_settings(std::nullopt).empty());
  EXPECT_TRUE(read_uninstall_settings(temp.path()).empty());
  // The text breaks off inside the object, so it cannot be parsed as JSON.
  write_bytes(temp.path() / "com.varnotek.cdn.desktop" / "settings.json", "{\"accounts\": 5");
  EXPECT_TRUE(read_uninstall_settings(temp.path()).empty());
  // Reading must leave even a broken file as it was, neither repaired nor replaced.
  EXPECT_EQ(read_bytes(temp.path() / "com.varnotek.cdn.desktop" / "settings.json"), "{\"accounts\": 5");
}

TEST(UninstallLanguage, OnlyATextCounts) {
  TempFolder temp;
  struct Case {
    std::optional<std::string> file;
    std::string language;
  };
  const Case cases[] = {
      {R"({"language": "de", "server": 5})", "de"},  // the settings rules do not apply here
      {R"({"language": 5})", ""},
      {R"({"server": ""})", ""},
      {R"(["de"])", ""},
      {"{\"language\": \"de\"", ""},
      {std::nullopt, ""},
  };
  for (const auto& c : cases) {
    auto file = temp.path() / "com.varnotek.cdn.desktop" / "settings.json";
    // Each case starts without a file, which the last case depends on. Removing a file that does
    // not exist is not an error, so the first round passes too.
    std::filesystem::remove(file);
    if (c.file) write_bytes(file, *c.file);
    EXPECT_EQ(read_uninstall_language(temp.path()), c.language) << c.file.value_or("no file");
  }
  EXPECT_EQ(read_uninstall_language(std::nullopt), "");
}

TEST(UninstallLauncher, CopiesIntoAPrivateFolderAndStartsTheCopyWithAnArgumentVector) {
  TempFolder temp;
  write_bytes(temp.path() / "program", "#!/bin/true\nprogram bytes");
  LauncherServices services;
  services.program = temp.path() / "program";
  // The space, the semicolon and the tilde would be split or interpreted by a shell. The folder
  // has to arrive as one unchanged argument.
  services.install_dir = "/opt/Varnotek CDN; rm -rf ~";
  services.temp_dir = temp.path() / "tmp" / "vtcdn-uninstall-42";
  std::vector<std::string> started;
  std::string working;
  services.start = [&](const std::vector<std::string>& argv, const std::string& folder) -> Status {
    started = argv;
    working = folder;
    return fail("cannot start");  // dropped
  };
  // An earlier copy in a reused folder is replaced.
  ASSERT_TRUE(make_private_folder(services.temp_dir));
  ::chmod(services.temp_dir.c_str(), 0755);
  // The old copy must be overwritten, and the folder, just opened to 0755, must be back at 0700
  // after the launch.
  write_bytes(services.temp_dir / kUninstallCopyName, "old");

  // Succeeds although the start callback returns a failure, since the launch ignores that result.
  ASSERT_TRUE(launch_uninstaller(services));

  auto copy = services.temp_dir / kUninstallCopyName;
  EXPECT_EQ(read_bytes(copy), "#!/bin/true\nprogram bytes");
  EXPECT_EQ(started, (std::vector<std::string>{copy.string(), "--uninstall-run", "/opt/Varnotek CDN; rm -rf ~"}));
  EXPECT_EQ(working, services.temp_dir.string());
  struct stat info {};
  ASSERT_EQ(::stat(services.temp_dir.c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0700u);
  ASSERT_EQ(::stat(copy.c_str(), &info), 0);
  // The source was written as a plain data file, so the 0700 comes from the copy step and not from
  // the source's mode.
  EXPECT_EQ(info.st_mode & 0777, 0700u);
  // Nothing is left under a temporary name.
  std::size_t entries = 0;
  for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator(services.temp_dir)) ++entries;
  // A single entry means that the file with the random suffix was renamed and not left beside the
  // copy.
  EXPECT_EQ(entries, 1u);
}

TEST(UninstallLauncher, RefusesAFolderThatIsNotItsOwn) {
  TempFolder temp;
  auto target = temp.path() / "elsewhere";
  std::filesystem::create_directories(target);
  auto link = temp.path() / "vtcdn-uninstall-7";
  // The link carries a proper launcher name but leads elsewhere, so the name alone must not be
  // enough for the folder to be accepted.
  std::filesystem::create_directory_symlink(target, link);
  EXPECT_FALSE(make_private_folder(link));

  write_bytes(temp.path() / "a-file", "x");
  EXPECT_FALSE(make_private_folder(temp.path() / "a-file"));

  LauncherServices services;
  // The folder can be made, but opening the source fails, so the launch has to end before the
  // start callback and leave no copy.
  services.program = temp.path() / "missing-program";
  services.install_dir = temp.path();
  services.temp_dir = temp.path() / "fresh";
  bool started = false;
  services.start = [&](const std::vector<std::string>&, const std::string&) -> Status {
    started = true;
    return ok();
  };
  EXPECT_FALSE(launch_uninstaller(services));
  EXPECT_FALSE(started);
  EXPECT_FALSE(std::filesystem::exists(services.temp_dir / kUninstallCopyName));
}

// install_dir stays unset while everything else is valid, so the failure can only come from that
// check.
TEST(UninstallLauncher, StopsWhenTheProgramsFolderIsUnknown) {
  TempFolder temp;
  write_bytes(temp.path() / "program", "program bytes");
  LauncherServices services;
  services.program = temp.path() / "program";
  services.temp_dir = temp.path() / "tmp" / "vtcdn-uninstall-9";
  bool started = false;
  services.start = [&](const std::vector<std::string>&, const std::string&) -> Status {
    started = true;
    return ok();
  };
  auto launched = launch_uninstaller(services);
  ASSERT_FALSE(launched);
  EXPECT_EQ(launched.error().kind, FailureKind::NotFound);
  EXPECT_FALSE(started);
  // The folder was not even created, which shows that the check comes before any change on disk.
  EXPECT_FALSE(std::filesystem::exists(services.temp_dir));

  // The running program's own folder is known here.
  auto folder = running_program_folder();
  ASSERT_TRUE(folder);
  EXPECT_TRUE(std::filesystem::is_directory(*folder));
  // canonical resolves the link fully and serves as an independent way to get the expected folder.
  EXPECT_EQ(*folder, std::filesystem::canonical("/proc/self/exe").parent_path());
}

TEST(UninstallLauncher, TempFolderCarriesTheProcessId) {
  EXPECT_EQ(uninstall_temp_dir().filename().string(), "vtcdn-uninstall-" + std::to_string(::getpid()));
}

// The window removes its folder when it closes: only a launcher's folder under the temporary
// folder is ever taken as it, never the folder of an installed program.
TEST(UninstallLauncher, TheWindowKeepsToItsLaunchersFolderOnly) {
  // Taken from the function under test, so the expected paths fit whatever temporary folder this
  // system uses.
  const auto own = uninstall_temp_dir();
  const auto temp = own.parent_path();
  // The accepted folder need not exist, since only its parent is compared on disk. The deeper and
  // the "/srv" cases have the right name but the wrong parent, and "something-else" the right
  // parent but the wrong name; each falls back to this process's own folder.
  const struct {
    const char* what;
    std::optional<std::filesystem::path> program_folder;
    std::filesystem::path expected;
  } cases[] = {
      {"the launcher's copy", temp / "vtcdn-uninstall-4711", temp / "vtcdn-uninstall-4711"},
      {"an installed program", std::filesystem::path("/opt/Varnotek CDN"), own},
      {"another folder of the temporary folder", temp / "something-else", own},
      {"a launcher's name deeper down", temp / "a" / "vtcdn-uninstall-4711", own},
      {"a launcher's name elsewhere", std::filesystem::path("/srv/vtcdn-uninstall-4711"), own},
      {"no program folder", std::nullopt, own},
  };
  for (const auto& c : cases) EXPECT_EQ(uninstaller_folder(c.program_folder), c.expected) << c.what;
}

}  // namespace
}  // namespace vt::shell
