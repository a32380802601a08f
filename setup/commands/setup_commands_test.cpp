// The commands the setup page's handler answers itself, and `launch`.
#include "setup/commands/setup_fixture_testing.h"

#include "packaging/installer/install.h"

namespace vt::setup {
namespace {

using namespace testing_support;

// The cases sit on the edges of the match: a missing or different first character, one character
// too many, a trailing space and a look-alike letter must all mean "install".
TEST(SetupCommands, ModeFollowsAnExactSlashUpdateAnywhereOnTheCommandLine) {
  struct Case {
    std::vector<std::string> line;
    const char* mode;
  };
  const Case cases[] = {
      {{"vtcdn-setup"}, "install"},
      {{"vtcdn-setup", "/UPDATE"}, "update"},
      {{"vtcdn-setup", "x", "/uPdAtE", "y"}, "update"},
      {{"/UPDATE"}, "update"},
      {{"vtcdn-setup", "UPDATE"}, "install"},
      {{"vtcdn-setup", "-UPDATE"}, "install"},
      {{"vtcdn-setup", "/UPDATEX"}, "install"},
      {{"vtcdn-setup", "/UPDATE "}, "install"},
      {{"vtcdn-setup", "/UPDАTE"}, "install"},  // a Cyrillic А
  };
  // One fixture serves all the cases, because its service reads `command_line` again on each call.
  // The argument "ignored" shows that `mode` accepts members it does not know.
  SetupFixture f;
  for (const auto& c : cases) {
    f.command_line = c.line;
    auto reply = f.call("mode", {{"ignored", 1}});
    ASSERT_TRUE(reply.ok);
    EXPECT_EQ(reply.value, c.mode) << c.line.back();
  }
}

TEST(SetupCommands, EulaInThePagesLanguageAndUnknownNamesRefused) {
  SetupFixture f;
  const std::string ru = read_file(VT_EULA_RU);
  const std::string en = read_file(VT_EULA_EN);
  for (const char* lang : {"ru", "uk", "be", "kk"}) EXPECT_EQ(f.call("eula", {{"lang", lang}}).value, ru) << lang;
  // Anything but the four exact codes falls back to English, the empty string and other spellings
  // of "ru" included.
  for (const char* lang : {"en", "de", "es", "", "RU", "ru-RU"}) EXPECT_EQ(f.call("eula", {{"lang", lang}}).value, en) << lang;
  // A missing, null or numeric `lang` fails the router's check of the arguments, so the body never
  // reads it.
  for (const json& args : {json::object(), json{{"lang", nullptr}}, json{{"lang", 7}}}) {
    EXPECT_FALSE(f.call("eula", args).ok) << args;
  }
  // Names must match exactly: another case, a trailing space or one more letter is an unknown
  // command, and the refusal repeats the name as given.
  for (const char* name : {"Info", "info ", "pick-dir", "", "infos", "uninstall"}) {
    auto refused = f.call(name);
    EXPECT_FALSE(refused.ok);
    EXPECT_EQ(refused.error, std::string("Команда ") + name + " не найдена");
  }
  // The folder picker comes with the setup's window; until then it says so.
  auto picker = f.call("pick_dir", {{"current", "/home"}});
  EXPECT_FALSE(picker.ok);
  EXPECT_EQ(picker.error, "Не встроено: pick_dir");
  // `autostart` is missing, so the call is refused before a job starts. The package log was then
  // never written, and package_runs() reads a missing file as no runs.
  EXPECT_FALSE(f.call("install", {{"dir", nullptr}, {"machine", false}}).ok);
  EXPECT_TRUE(f.package_runs().empty());
}

TEST(SetupCommands, InfoTellsTheExistingInstallationAndTheDefaultFolders) {
  SetupFixture f;
  auto fresh = f.call("info");
  ASSERT_TRUE(fresh.ok);
  const std::string user_dir = (f.data / "Varnotek CDN").string();
  const std::string machine_dir = (f.sandbox.path() / "opt" / "Varnotek CDN").string();
  // Comparing the dumped text checks the order of the members as well as their values.
  EXPECT_EQ(fresh.value.dump(), nlohmann::ordered_json({{"version", "0.37.0"}, {"installed", nullptr}, {"dir", user_dir},
                                                        {"locked", false}, {"ready", true}, {"machine", false},
                                                        {"machine_ready", true}, {"user_dir", user_dir},
                                                        {"machine_dir", machine_dir}}).dump());

  const fs::path there = f.sandbox.path() / "srv" / "Varnotek CDN";
  fs::create_directories(there);
  // The version is then set to 0.36.2, unlike this build's 0.37.0, so the reply shows that
  // `installed` comes from the registry.
  ASSERT_TRUE(packaging::write_uninstall_entry(*f.registry, packaging::Scope::Machine, there));
  ASSERT_TRUE(f.registry->set_value(platform::Hive::HKEY_LOCAL_MACHINE, packaging::kUninstallKey, "DisplayVersion",
                                    platform::reg_sz("0.36.2")));
  auto locked = f.call("info");
  EXPECT_EQ(locked.value["installed"], "0.36.2");
  EXPECT_EQ(locked.value["dir"], there.string());
  EXPECT_EQ(locked.value["locked"], true);
  EXPECT_EQ(locked.value["machine"], true);
  // `dir` follows the existing installation while `user_dir` keeps the default.
  EXPECT_EQ(locked.value["user_dir"], user_dir);
}

TEST(SetupCommands, LaunchStartsTheProgramInItsFolderAndEndsTheSetup) {
  SetupFixture f;
  const std::string exe = "/opt/Varnotek CDN/vtcdn-desktop";
  auto launched = f.call("launch", {{"exe", exe}});
  ASSERT_TRUE(launched.ok) << launched.error;
  EXPECT_TRUE(launched.value.is_null());
  ASSERT_EQ(f.started.size(), 1u);
  EXPECT_EQ(f.started[0].first, std::vector<std::string>{exe});
  EXPECT_EQ(f.started[0].second, "/opt/Varnotek CDN");
  EXPECT_EQ(f.quits, 1);

  struct Case {
    json args;
    std::string error;  // empty: the shell's argument error
  };
  // The NUL case passes its length, 8, because a string made from the bare literal would stop
  // after "/opt/a". The last three are wrong arguments, whose error text is left unchecked.
  const Case cases[] = {
      {{{"exe", ""}}, "program path has no file name"},
      {{{"exe", "/opt/Varnotek CDN/"}}, "program path has no file name"},
      {{{"exe", std::string("/opt/a\0b", 8)}}, "program path holds a NUL character"},
      {json::object(), ""},
      {{{"exe", nullptr}}, ""},
      {{{"exe", 5}}, ""},
  };
  for (const auto& c : cases) {
    auto refused = f.call("launch", c.args);
    EXPECT_FALSE(refused.ok) << c.args;
    if (!c.error.empty()) {
      EXPECT_EQ(refused.error, c.error) << c.args;
    }
  }
  // The fixture returns this number from start_detached; ENOENT is 2 on Linux, hence "os error 2".
  f.start_error = ENOENT;
  auto missing = f.call("launch", {{"exe", "/opt/nothing/vtcdn-desktop"}});
  EXPECT_EQ(missing.error, "No such file or directory (os error 2)");
  // Still 1 from the first launch: neither the refused paths nor the failed start may end the
  // setup.
  EXPECT_EQ(f.quits, 1);
  // The fixture logs a start before it returns the error, so the failed one counts. The refused
  // calls never got that far, which leaves two.
  EXPECT_EQ(f.started.size(), 2u);
}

}  // namespace
}  // namespace vt::setup
