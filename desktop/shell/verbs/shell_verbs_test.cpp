#include "desktop/shell/verbs/shell_verbs.h"

#include <gtest/gtest.h>
#include <glib.h>
#include <libxml/parser.h>
#include <sys/stat.h>

#include <fstream>
#include <set>
#include <sstream>
#include <thread>

#include "base/fake_clock.h"
#include "base/testing/temp_folder.h"
#include "desktop/core/i18n/i18n.h"
#include "desktop/core/log/log.h"
#include "desktop/core/settings/settings.h"
#include "desktop/shell/verbs/file_manager_menus.h"
#include "desktop/shell/verbs/shell_menu.h"
#include "desktop/shell/verbs/verb_table.h"
#include "platform/credentials_fake.h"
#include "platform/known_folders_fake.h"
#include "platform/registry_fake.h"

namespace vt::shell {
namespace {

namespace fs = std::filesystem;
using platform::Hive;

// Gives the raw bytes; a file that cannot be opened reads as an empty string.
std::string read(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// The markers keep a missing value apart from an empty one and let a failed comparison print
// something readable. The SubCommands check below depends on that difference.
std::string value(platform::Registry& registry, const std::string& key, const std::string& name) {
  auto found = registry.query_value(Hive::HKEY_CURRENT_USER, key, name);
  if (!found) return "<none>";
  return platform::reg_text(*found).value_or("<bad>");
}

TEST(RegistryVerbs, TheEightKeysForTheFolderAndLanguage) {
  core::set_current_language("ru");
  platform::FakeRegistry registry;
  const std::string exe = "C:\\Program Files\\Varnotek CDN\\vtcdn-desktop.exe";
  // The folder ends in two backslashes here, and the expected conditions have neither.
  ASSERT_TRUE(write_registry_verbs(registry, "D:\\Sync\\\\", exe));
  const std::string copy_link(kShellVerbKeys[0]);
  EXPECT_EQ(value(registry, copy_link, "MUIVerb"), "Копировать ссылку CDN");
  EXPECT_EQ(value(registry, copy_link, "Icon"), "\"" + exe + "\",0");
  EXPECT_EQ(value(registry, copy_link, "AppliesTo"), "System.ItemPathDisplay:~<\"D:\\Sync\"");
  EXPECT_EQ(value(registry, copy_link + "\\command", ""), "\"" + exe + "\" --copy-link \"%1\"");
  // Index 5 is the upload verb, whose condition is the negated one.
  EXPECT_EQ(value(registry, std::string(kShellVerbKeys[5]), "AppliesTo"), "NOT System.ItemPathDisplay:~<\"D:\\Sync\"");
  const std::string thumb(kShellVerbKeys[6]);
  EXPECT_EQ(value(registry, thumb, "SubCommands"), "");
  // Four items give four padded numbers; the last one, 04, is the 1920 px size and passes its
  // width as a separate word.
  EXPECT_EQ(*registry.list_subkeys(Hive::HKEY_CURRENT_USER, thumb + "\\shell"),
            (std::vector<std::string>{"01", "02", "03", "04"}));
  EXPECT_EQ(value(registry, thumb + "\\shell\\04", "MUIVerb"), "1920 px");
  EXPECT_EQ(value(registry, thumb + "\\shell\\04\\command", ""), "\"" + exe + "\" --copy-thumb 1920 \"%1\"");
  EXPECT_EQ(value(registry, std::string(kShellVerbKeys[7]) + "\\shell\\03\\command", ""),
            "\"" + exe + "\" --copy-as bb \"%1\"");

  // Writes over the same registry without removing first, as a language change does; both plain
  // and submenu labels have to follow.
  core::set_current_language("en");
  ASSERT_TRUE(write_registry_verbs(registry, "D:\\Sync", exe));
  EXPECT_EQ(value(registry, copy_link, "MUIVerb"), "Copy CDN link");
  EXPECT_EQ(value(registry, thumb + "\\shell\\01", "MUIVerb"), "320 px");
  core::set_current_language("ru");

  // The submenu keys must go together with their subtrees, not just the plain ones.
  remove_shell_verbs(registry);
  for (auto key : kShellVerbKeys) EXPECT_FALSE(registry.open_key(Hive::HKEY_CURRENT_USER, key)) << key;
}

// Share is the third key, so the two before it must stay in place and the six from index 2 on must
// be absent. The caller learns of the failure through one log line, since shell_menu_register
// returns nothing.
TEST(RegistryVerbs, TheFirstRefusedVerbStopsTheSequence) {
  core::set_current_language("ru");
  // The log is shared by the process, so entries of earlier tests would upset the exact counts
  // below.
  core::clear_log();
  vt::testing::TempFolder temp{"vt-verbs-reg"};
  platform::FakeKnownFolders folders(temp.path() / "roaming", temp.path() / "home");
  platform::FakeCredentials credentials;
  FakeClock clock;
  core::KeyStore keys(credentials, clock);
  core::App app(folders, keys);
  platform::FakeRegistry registry;
  // Makes the fake refuse to create the Share key.
  registry.fail_on({"create_key", "VarnotekCDN.Share", platform::ERROR_ACCESS_DENIED});
  shell_menu_register(app, registry, {temp.path() / "data", temp.path() / "config"}, "/opt/vtcdn/vtcdn-desktop");
  EXPECT_TRUE(registry.open_key(Hive::HKEY_CURRENT_USER, kShellVerbKeys[0]));
  EXPECT_TRUE(registry.open_key(Hive::HKEY_CURRENT_USER, kShellVerbKeys[1]));
  for (std::size_t i = 2; i < kShellVerbKeys.size(); ++i)
    EXPECT_FALSE(registry.open_key(Hive::HKEY_CURRENT_USER, kShellVerbKeys[i])) << kShellVerbKeys[i];
  auto log = core::log_entries();
  ASSERT_EQ(log.size(), 1u);
  EXPECT_EQ(log[0].level, "warn");
  EXPECT_TRUE(log[0].text.starts_with("Не удалось добавить пункт в меню Проводника: ")) << log[0].text;

  // Settings that cannot be read: nothing written, nothing said.
  fs::create_directories(temp.path() / "roaming" / "com.varnotek.cdn.desktop");
  // A lone brace is not valid JSON. Until this point there was no settings file at all, and the
  // call above is still expected to go ahead, so a missing file and a broken one are treated
  // differently.
  std::ofstream(temp.path() / "roaming" / "com.varnotek.cdn.desktop" / "settings.json") << "{";
  platform::FakeRegistry untouched;
  shell_menu_register(app, untouched, {temp.path() / "data2", temp.path() / "config2"}, "/opt/vtcdn/vtcdn-desktop");
  // Not even a deletion may reach the registry, and the log still holds just the one line from the
  // first call.
  EXPECT_TRUE(untouched.calls().empty());
  EXPECT_EQ(core::log_entries().size(), 1u);
}

TEST(ShellJson, WrittenWholeWithSortedKeys) {
  core::set_current_language("ru");
  vt::testing::TempFolder temp{"vt-verbs-json"};
  // Neither "pkg" nor "LocalState" exists yet, so the call has to create both.
  ASSERT_TRUE(write_shell_json(temp.path() / "pkg" / "LocalState", "D:\\Sync\\"));
  EXPECT_FALSE(fs::exists(temp.path() / "pkg" / "LocalState" / "shell.json.tmp"));
  EXPECT_EQ(read(temp.path() / "pkg" / "LocalState" / "shell.json"),
            R"({"folders":["D:\\Sync\\"],"formats":[["md","Markdown"],["html","HTML"],["bb","BBCode"]],)"
            R"("labels":{"copy":"Копировать ссылку CDN","copy_as":"Копировать ссылку как","qr":"QR-код ссылки CDN",)"
            R"("share":"Поделиться через CDN…","signed":"Копировать временную ссылку CDN",)"
            R"("thumb":"Ссылка на уменьшенную копию","upload":"Загрузить на CDN…","versions":"Версии на CDN…"},)"
            R"("title":"Varnotek CDN","widths":[320,640,1280,1920]})");
}

// The file managers' entries, run the way each file manager runs them, against a stand-in of the
// program that records every launch.
class FileManagerMenus : public ::testing::Test {
 protected:
  void SetUp() override {
    core::set_current_language("ru");
    places = {temp.path() / "data", temp.path() / "config"};
    fs::create_directories(temp.path() / "bin dir");
    fs::create_directories(temp.path() / "launches");
    // The path holds a space, a single quote and double quotes, so each quoting layer has
    // something to get wrong.
    exe = (temp.path() / "bin dir" / "it's \"exe\"").string();
    std::ofstream(exe) << "#!/bin/sh\n"
                          "out=$(mktemp '" << (temp.path() / "launches").string() << "/launch.XXXXXX')\n"
                          "printf '%s\\0' \"$@\" > \"$out.part\" && mv \"$out.part\" \"$out.done\"\n";
    fs::permissions(exe, fs::perms::owner_all);
    // The first name would run a command, end a statement or split into words if any stage let a
    // shell interpret it. The files are not created, as just their paths are passed along.
    files = {(temp.path() / "a \"b\" $(c);d").string(), (temp.path() / "plain.png").string()};
  }

  // Runs argv and waits for the stand-in's launches (they run in the background).
  std::multiset<std::vector<std::string>> run(std::vector<std::string> argv) {
    // Clears the records of the previous run, so the count below belongs to this one.
    for (const auto& entry : fs::directory_iterator(temp.path() / "launches")) fs::remove(entry.path());
    std::vector<char*> raw;
    // The strings are this function's own copies, so the pointers stay valid during the spawn. The
    // list has to end with a null.
    for (auto& arg : argv) raw.push_back(arg.data());
    raw.push_back(nullptr);
    GError* error = nullptr;
    gint status = 0;
    // Returns once the launcher script ends, which may be before its background launches have
    // written anything; hence the polling below.
    EXPECT_TRUE(g_spawn_sync(nullptr, raw.data(), nullptr, G_SPAWN_DEFAULT, nullptr, nullptr, nullptr, nullptr, &status,
                             &error))
        << (error ? error->message : "");
    if (error) g_error_free(error);
    std::multiset<std::vector<std::string>> launches;
    // Waits at most about 30 seconds, 3000 rounds of 10 ms. On a timeout it returns what has
    // arrived, and the caller's comparison fails instead of the test hanging.
    for (int i = 0; i < 3000; ++i) {
      launches.clear();
      for (const auto& entry : fs::directory_iterator(temp.path() / "launches")) {
        // Skips the empty files made by mktemp and the unfinished .part files.
        if (entry.path().extension() != ".done") continue;
        std::string bytes = read(entry.path());
        std::vector<std::string> args;
        // Splits at the zero bytes. For "--upload", zero, "/x", zero the first end is 8 and the
        // next start 9; the second end is 11, and start 12 equals the size and ends the loop.
        for (std::size_t start = 0; start < bytes.size();) {
          auto end = bytes.find('\0', start);
          args.push_back(bytes.substr(start, end - start));
          start = end + 1;
        }
        // A multiset, because the launches finish in any order while a repeated launch must still
        // count.
        launches.insert(args);
      }
      if (launches.size() >= files.size()) break;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return launches;
  }

  // One launch per file, each with the switch words first and the path last.
  std::multiset<std::vector<std::string>> expected(const std::vector<std::string>& words) {
    std::multiset<std::vector<std::string>> out;
    for (const auto& file : files) {
      auto args = words;
      args.push_back(file);
      out.insert(args);
    }
    return out;
  }

  static std::string quoted(const std::string& text) {
    gchar* q = g_shell_quote(text.c_str());
    std::string out = q;
    g_free(q);
    return out;
  }

  // A command line with %F as Nemo and Thunar expand it: each path shell-quoted, then parsed.
  std::vector<std::string> expand_quoted(std::string command) {
    // The paths are joined by single spaces, each quoted for itself, so parsing gives back one
    // word per file.
    std::string paths;
    for (const auto& file : files) paths += (paths.empty() ? "" : " ") + quoted(file);
    // The command must contain %F; without it find() gives npos and replace() throws.
    command.replace(command.find("%F"), 2, paths);
    return parse(command);
  }

  // An Exec line of a desktop entry: parsed, then %F replaced by the paths as arguments.
  std::vector<std::string> expand_desktop(const std::string& exec) {
    std::vector<std::string> out;
    for (const auto& word : parse(exec)) {
      // The placeholder has to be a word of its own. The paths are inserted after parsing, so
      // their quotes and dollar signs are not interpreted again.
      if (word == "%F") {
        out.insert(out.end(), files.begin(), files.end());
      } else {
        out.push_back(word);
      }
    }
    return out;
  }

  // Splits a command line by shell quoting rules without running a shell. A line that cannot be
  // parsed marks the test as failed and gives an empty list.
  static std::vector<std::string> parse(const std::string& command) {
    gchar** argv = nullptr;
    GError* error = nullptr;
    std::vector<std::string> out;
    if (!g_shell_parse_argv(command.c_str(), nullptr, &argv, &error)) {
      ADD_FAILURE() << command << ": " << error->message;
      g_error_free(error);
      return out;
    }
    for (gchar** a = argv; *a; ++a) out.push_back(*a);
    g_strfreev(argv);
    return out;
  }

  static std::string key(const fs::path& file, const char* group, const char* name) {
    GKeyFile* keys = g_key_file_new();
    std::string out = "<none>";
    if (g_key_file_load_from_file(keys, file.c_str(), G_KEY_FILE_NONE, nullptr)) {
      // GKeyFile undoes the string escapes while reading, which is the outer of the two layers
      // desktop_exec_quote adds; parse() then undoes the inner one.
      gchar* text = g_key_file_get_string(keys, group, name, nullptr);
      if (text) out = text;
      g_free(text);
    }
    g_key_file_free(keys);
    return out;
  }

  vt::testing::TempFolder temp{"vt-verbs-menus"};
  MenuPlaces places;
  std::string exe;
  std::vector<std::string> files;
};

// The four cases cover plain verbs and submenu items, and the same expected launches are compared
// for all four file managers. Two chosen files must give two launches, with the awkward characters
// in the names intact.
TEST_F(FileManagerMenus, EveryEntryLaunchesTheProgramOncePerFileWithExactArguments) {
  ASSERT_TRUE(write_file_manager_menus(places, exe));
  const fs::path scripts = places.data_home / "nautilus" / "scripts" / "Varnotek CDN";
  struct Case {
    std::string id;
    fs::path nautilus;  // below the scripts folder
    // Dolphin has one file per verb, so thumb-640 is looked up in the file of "thumb", while the
    // other managers are looked up by the entry itself.
    std::string dolphin_file;
    std::vector<std::string> words;
  };
  const Case cases[] = {
      {"copy-link", "Копировать ссылку CDN", "vtcdn-copy-link.desktop", {"--copy-link"}},
      {"upload", "Загрузить на CDN…", "vtcdn-upload.desktop", {"--upload"}},
      {"thumb-640", fs::path("Ссылка на уменьшенную копию") / "640 px", "vtcdn-thumb.desktop", {"--copy-thumb", "640"}},
      {"copy-as-md", fs::path("Копировать ссылку как") / "Markdown", "vtcdn-copy-as.desktop", {"--copy-as", "md"}},
  };
  // Parsed once and used for every case; freed after the loop.
  xmlDocPtr uca = xmlReadFile((places.config_home / "Thunar" / "uca.xml").c_str(), nullptr, XML_PARSE_NONET);
  ASSERT_NE(uca, nullptr);
  for (const auto& c : cases) {
    auto want = expected([&] {
      auto words = std::vector<std::string>{};
      words.insert(words.end(), c.words.begin(), c.words.end());
      return words;
    }());
    // GNOME Files runs the script with the chosen files as its arguments.
    EXPECT_EQ(run({(scripts / c.nautilus).string(), files[0], files[1]}), want) << "nautilus " << c.id;
    // Nemo.
    const fs::path nemo = places.data_home / "nemo" / "actions" / ("vtcdn-" + c.id + ".nemo_action");
    EXPECT_EQ(run(expand_quoted(key(nemo, "Nemo Action", "Exec"))), want) << "nemo " << c.id;
    // Dolphin.
    const fs::path dolphin = places.data_home / "kio" / "servicemenus" / c.dolphin_file;
    EXPECT_EQ(run(expand_desktop(key(dolphin, ("Desktop Action " + c.id).c_str(), "Exec"))), want) << "dolphin " << c.id;
    // Checks for mode 0755 exactly, as KIO depends on the execute bit.
    struct stat info {};
    ASSERT_EQ(::stat(dolphin.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0755u);
    // Thunar.
    std::string command;
    // Blank text between the actions shows up as nodes too. They have no children, so id stays
    // empty and matches no case.
    for (xmlNodePtr action = xmlDocGetRootElement(uca)->children; action; action = action->next) {
      std::string id, text;
      for (xmlNodePtr field = action->children; field; field = field->next) {
        xmlChar* content = xmlNodeGetContent(field);
        if (xmlStrcmp(field->name, BAD_CAST "unique-id") == 0) id = reinterpret_cast<char*>(content);
        if (xmlStrcmp(field->name, BAD_CAST "command") == 0) text = reinterpret_cast<char*>(content);
        xmlFree(content);
      }
      if (id == "vtcdn-" + c.id) command = text;
    }
    // Stops here if no action has the wanted id, since an empty command holds no %F to expand.
    ASSERT_FALSE(command.empty()) << c.id;
    EXPECT_EQ(run(expand_quoted(command)), want) << "thunar " << c.id;
  }
  xmlFreeDoc(uca);
  const fs::path thumb = places.data_home / "kio" / "servicemenus" / "vtcdn-thumb.desktop";
  EXPECT_EQ(key(thumb, "Desktop Entry", "MimeType"), "image/*;");
  EXPECT_EQ(key(thumb, "Desktop Entry", "X-KDE-Submenu"), "Ссылка на уменьшенную копию");
  // Nemo's entries are flat, so the name joins the submenu's label and the item's own.
  EXPECT_EQ(key(places.data_home / "nemo" / "actions" / "vtcdn-thumb-320.nemo_action", "Nemo Action", "Name"),
            "Ссылка на уменьшенную копию: 320 px");
}

// Starts from a Thunar file that already holds an action of the user's, writes the menus in two
// languages and then removes them. The user's action must survive each step.
TEST_F(FileManagerMenus, ALanguageSwitchRewritesAndRemovalKeepsTheUsersOwn) {
  const fs::path uca = places.config_home / "Thunar" / "uca.xml";
  fs::create_directories(uca.parent_path());
  std::ofstream(uca) << "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<actions>\n<action><icon>terminal</icon>"
                        "<name>Open Terminal Here</name><unique-id>1700000000000000-1</unique-id>"
                        "<command>exo-open --working-directory %f --launch TerminalEmulator</command>"
                        "<description>Mine</description><patterns>*</patterns><directories/></action>\n</actions>\n";
  ASSERT_TRUE(write_file_manager_menus(places, exe));
  // The second write has to replace the Russian entries, not add English ones beside them.
  core::set_current_language("en");
  ASSERT_TRUE(write_file_manager_menus(places, exe));
  core::set_current_language("ru");
  const std::string written = read(uca);
  EXPECT_NE(written.find("Open Terminal Here"), std::string::npos);
  EXPECT_NE(written.find("Copy CDN link"), std::string::npos);
  EXPECT_EQ(written.find("Копировать ссылку CDN"), std::string::npos) << "the earlier language's entries are gone";
  // These scripts are named after their labels, so the old file disappears only because the folder
  // is emptied first.
  EXPECT_TRUE(fs::exists(places.data_home / "nautilus" / "scripts" / "Varnotek CDN" / "Copy CDN link"));
  EXPECT_FALSE(fs::exists(places.data_home / "nautilus" / "scripts" / "Varnotek CDN" / "Копировать ссылку CDN"));

  // Has the right suffix but not our prefix, so removal must pass it by.
  std::ofstream(places.data_home / "nemo" / "actions" / "mine.nemo_action") << "[Nemo Action]\n";
  remove_file_manager_menus(places);
  const std::string left = read(uca);
  EXPECT_NE(left.find("Open Terminal Here"), std::string::npos);
  // The launcher folder's name starts with the same characters, so this also shows that no command
  // pointing at a launcher is left.
  EXPECT_EQ(left.find("vtcdn-"), std::string::npos);
  EXPECT_TRUE(fs::exists(places.data_home / "nemo" / "actions" / "mine.nemo_action"));
  EXPECT_FALSE(fs::exists(places.data_home / "nemo" / "actions" / "vtcdn-copy-link.nemo_action"));
  EXPECT_FALSE(fs::exists(places.data_home / "kio" / "servicemenus" / "vtcdn-thumb.desktop"));
  EXPECT_FALSE(fs::exists(places.data_home / "nautilus" / "scripts" / "Varnotek CDN"));
  EXPECT_FALSE(fs::exists(launcher_folder(places)));
}

// The broken file must come through both writing and removal byte for byte, and writing must still
// report success.
TEST_F(FileManagerMenus, AThunarFileThatDoesNotParseIsLeftAlone) {
  const fs::path uca = places.config_home / "Thunar" / "uca.xml";
  fs::create_directories(uca.parent_path());
  const std::string broken = "<actions><action><name>half";
  std::ofstream(uca) << broken;
  ASSERT_TRUE(write_file_manager_menus(places, exe));
  EXPECT_EQ(read(uca), broken);
  remove_file_manager_menus(places);
  EXPECT_EQ(read(uca), broken);
}

}  // namespace
}  // namespace vt::shell
