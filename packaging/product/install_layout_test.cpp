/*
 * Checks the reading of uninstall values and the layout's paths and desktop entry against fake
 * folders and a fake registry, so the results don't depend on the machine's own registry.
 */
#include "packaging/product/install_layout.h"

#include <gtest/gtest.h>

#include "platform/known_folders_fake.h"
#include "platform/registry_fake.h"

namespace vt::packaging {
namespace {

using platform::reg_dword;
using platform::reg_expand_sz;
using platform::reg_multi_sz;
using platform::reg_sz;
using platform::RegValue;

// Each case gets a fresh registry, so a value stored for one can't satisfy the next.
TEST(UninstallValue, TrimsWhiteSpaceThenQuotesAndTreatsEmptyAsMissing) {
  struct Case {
    const char* what;
    std::optional<RegValue> stored;
    std::optional<std::string> read;
  };
  // The order of trimming shows in the quote, blank, quote case: the outer characters are quotes,
  // so the blank survives as the value. The icon case loses its leading quote alone, because the
  // text ends in 0 and the trimming from the right stops at once.
  const Case cases[] = {
      {"plain", reg_sz("/opt/Varnotek CDN"), "/opt/Varnotek CDN"},
      {"blanks and quotes", reg_sz("  \"/opt/x y\"  "), "/opt/x y"},
      {"blanks inside the quotes stay", reg_sz("\" /opt/x \""), " /opt/x "},
      {"quote, blank, quote", reg_sz("\" \""), " "},
      {"only blanks", reg_sz(" \t "), std::nullopt},
      {"only quotes", reg_sz("\"\"\""), std::nullopt},
      {"unicode white space", reg_sz("\u3000\u00a0/opt/x\u2029"), "/opt/x"},
      {"icon: only the leading quote goes", reg_sz("\"/opt/x/vtcdn-desktop\",0"), "/opt/x/vtcdn-desktop\",0"},
      {"expand not expanded", reg_expand_sz("%ProgramFiles%\\x"), "%ProgramFiles%\\x"},
      {"multi joined by line feeds", reg_multi_sz({"a", "b"}), "a\nb"},
      {"a number is no text", reg_dword(7), std::nullopt},
      {"missing", std::nullopt, std::nullopt},
  };
  for (const auto& c : cases) {
    platform::FakeRegistry registry;
    // The missing case creates no key at all, so the query itself has to come back empty.
    if (c.stored) {
      ASSERT_TRUE(registry.create_key(platform::Hive::HKEY_LOCAL_MACHINE, kUninstallKey));
      ASSERT_TRUE(registry.set_value(platform::Hive::HKEY_LOCAL_MACHINE, kUninstallKey, "InstallLocation", *c.stored));
    }
    EXPECT_EQ(read_uninstall_value(registry, Scope::Machine, "InstallLocation"), c.read) << c.what;
    // The value was stored for the machine, so the user's scope must not see it, whatever the
    // case.
    EXPECT_EQ(read_uninstall_value(registry, Scope::User, "InstallLocation"), std::nullopt) << c.what;
  }
}

TEST(InstallLayout, DefaultFoldersAndTheDesktopEntry) {
  platform::FakeKnownFolders folders;
  folders.local = "/home/ann/.local/share";
  EXPECT_EQ(default_install_folder(Scope::User, folders), "/home/ann/.local/share/Varnotek CDN");
  EXPECT_EQ(default_install_folder(Scope::Machine, folders), "/opt/Varnotek CDN");
  EXPECT_EQ(share_folder(Scope::Machine, folders), "/usr/local/share");
  EXPECT_EQ(icon_path("/s"), "/s/icons/hicolor/96x96/apps/com.varnotek.cdn.desktop.png");
  // Without a local folder the path starts at the temporary folder, which depends on the
  // environment, so just the last part is compared.
  folders.local.reset();
  EXPECT_EQ(default_install_folder(Scope::User, folders).filename(), "Varnotek CDN");

  std::string entry = desktop_entry_text("/home/ann/My $Apps");
  // The literal stands for two backslashes before the dollar sign. Quoting the Exec argument puts
  // one there, and the desktop file's own string escaping doubles it; a reader undoes the two
  // steps in reverse.
  EXPECT_NE(entry.find("Exec=\"/home/ann/My \\\\$Apps/vtcdn-desktop\"\n"), std::string::npos) << entry;
  EXPECT_NE(entry.find("Icon=com.varnotek.cdn.desktop\n"), std::string::npos);
}

}  // namespace
}  // namespace vt::packaging
