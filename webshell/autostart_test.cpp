/*
 * Checks the autostart service against a fake registry and real files in a temporary folder. The
 * fixture builds one service over both, and the tests switch it on and off, disturb one half from
 * outside, or make one step fail, then look at the Run value and the entry separately. The entry
 * is judged by the command a session would get from it, not by its raw text.
 */
#include "webshell/autostart.h"

#include <glib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>

#include "platform/registry_fake.h"

namespace vt::webshell {
namespace {

namespace fs = std::filesystem;
using platform::FakeRegistry;
using platform::Hive;

struct TempFolder {
  TempFolder() {
    // mkdtemp() writes the chosen name over the X's in place, so it needs a modifiable string.
    std::string pattern = (fs::temp_directory_path() / "vt-autostart-XXXXXX").string();
    path = ::mkdtemp(pattern.data());
  }
  ~TempFolder() {
    std::error_code ignored;
    fs::remove_all(path, ignored);
  }
  std::string path;
};

// What a desktop session would run for the entry: its Exec key, unescaped and split.
std::vector<std::string> session_command(const std::string& entry) {
  // Undoes quote_exec_argument() in reverse: GKeyFile removes the string escapes, the shell parser
  // the quoting, and the loop the doubled percent signs. A file that does not load gives an empty
  // list.
  GKeyFile* file = g_key_file_new();
  std::vector<std::string> argv;
  if (g_key_file_load_from_file(file, entry.c_str(), G_KEY_FILE_NONE, nullptr)) {
    gchar* exec = g_key_file_get_string(file, "Desktop Entry", "Exec", nullptr);
    gint count = 0;
    gchar** parts = nullptr;
    if (exec && g_shell_parse_argv(exec, &count, &parts, nullptr)) {
      for (gint i = 0; i < count; ++i) {
        std::string part = parts[i];
        // "%%" is how a desktop entry writes a literal percent sign.
        for (size_t at; (at = part.find("%%")) != std::string::npos;) part.erase(at, 1);
        argv.push_back(part);
      }
      g_strfreev(parts);
    }
    g_free(exec);
  }
  g_key_file_free(file);
  return argv;
}

class AutostartTest : public testing::Test {
 protected:
  std::string entry() const { return places.autostart_folder + "/com.varnotek.cdn.desktop.desktop"; }
  std::optional<std::string> run_value() {
    auto value = registry.query_value(Hive::HKEY_CURRENT_USER, kRunKey, "Varnotek CDN");
    if (!value) return std::nullopt;
    return *platform::reg_text(*value);
  }

  // The order of these members matters: places uses folder.path, and autostart keeps a reference
  // to registry, so it is declared last and destroyed first.
  TempFolder folder;
  FakeRegistry registry;
  // Holds the characters the quoting treats specially, plus spaces; the end is a backslash and the
  // letter n, not a line break. Nothing runs the program, so it need not exist.
  AutostartPlaces places{folder.path + "/opt/Varnotek CDN/vtcdn \"desktop\" $HOME `x` 100% \\n",
                         folder.path + "/config/autostart"};
  std::unique_ptr<Autostart> autostart = make_autostart(registry, places);
};

TEST_F(AutostartTest, EnableAndDisableChangeTheRunValueAndTheDesktopEntryTogether) {
  // With neither half present the answer is a plain "off", not an error.
  ASSERT_FALSE(*autostart->is_enabled());
  ASSERT_TRUE(autostart->enable());
  EXPECT_EQ(run_value(), "\"" + places.executable + "\" --autostart");
  EXPECT_EQ(session_command(entry()), (std::vector<std::string>{places.executable, "--autostart"}));
  EXPECT_TRUE(*autostart->is_enabled());
  // The temporary file has been renamed to the entry, so none is left.
  EXPECT_FALSE(fs::exists(entry() + ".tmp"));

  ASSERT_TRUE(autostart->enable());  // again: still one value, one entry
  EXPECT_TRUE(*autostart->is_enabled());

  ASSERT_TRUE(autostart->disable());
  EXPECT_EQ(run_value(), std::nullopt);
  EXPECT_FALSE(fs::exists(entry()));
  EXPECT_FALSE(*autostart->is_enabled());
  ASSERT_TRUE(autostart->disable());  // disabling what is off is no error
}

TEST_F(AutostartTest, DisagreeingHalvesReadAsOffAndAreSwitchedOff) {
  struct Case {
    const char* what;
    std::function<void()> arrange;
  };
  const Case cases[] = {
      {"setup removed the Run value",
       [&] { (void)registry.delete_value(Hive::HKEY_CURRENT_USER, kRunKey, "varnotek cdn"); }},
      {"entry removed by the desktop", [&] { fs::remove(entry()); }},
      {"entry hidden by the desktop", [&] { std::ofstream(entry(), std::ios::app) << "Hidden=true\n"; }},
      {"entry switched off",
       [&] { std::ofstream(entry(), std::ios::app) << "X-GNOME-Autostart-enabled = false\n"; }},
  };
  // Each case leaves both halves off, so enable() has to set them up again for the next. The
  // appended lines come after the entry's own "enabled=true", so reading must go on past it, and
  // the spaces around "=" need trimming.
  for (const auto& c : cases) {
    ASSERT_TRUE(autostart->enable()) << c.what;
    c.arrange();
    auto enabled = autostart->is_enabled();
    ASSERT_TRUE(enabled) << c.what;
    EXPECT_FALSE(*enabled) << c.what;
    EXPECT_EQ(run_value(), std::nullopt) << c.what;
    EXPECT_FALSE(fs::exists(entry())) << c.what;
  }
}

TEST_F(AutostartTest, FailuresLeaveNoHalfEnabledState) {
  // The Run value is set before the entry is written, so a refusal here means no entry is created.
  registry.fail_on({"set_value", "CurrentVersion\\Run", platform::ERROR_ACCESS_DENIED});
  Status refused = autostart->enable();
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().code, platform::ERROR_ACCESS_DENIED);
  EXPECT_FALSE(fs::exists(entry()));

  FakeRegistry other;
  // A regular file stands where a parent folder is needed, so creating the autostart folder fails
  // after the Run value was set; the last check shows that the value was taken back.
  std::ofstream(folder.path + "/file") << "x";
  auto blocked = make_autostart(other, {places.executable, folder.path + "/file/autostart"});
  Status unwritable = blocked->enable();
  ASSERT_FALSE(unwritable);
  EXPECT_FALSE(unwritable.error().message.empty());
  EXPECT_FALSE(other.query_value(Hive::HKEY_CURRENT_USER, kRunKey, "Varnotek CDN"));

  // A query refused for another reason than a missing value must come back as an error, not as
  // "off".
  FakeRegistry broken;
  broken.fail_on({"query_value", "", platform::ERROR_ACCESS_DENIED});
  auto unreadable = make_autostart(broken, places);
  EXPECT_EQ(unreadable->is_enabled().error().code, platform::ERROR_ACCESS_DENIED);
}

}  // namespace
}  // namespace vt::webshell
