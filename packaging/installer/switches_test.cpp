/*
 * Runs parse_switches over a table of command lines and compares the four fields of the result
 * with the expected ones.
 */
#include "packaging/installer/switches.h"

#include <gtest/gtest.h>

namespace vt::packaging {
namespace {

TEST(Switches, TheFolderIsTheRestOfTheLastArgumentOnly) {
  struct Case {
    std::vector<std::string> arguments;
    bool silent, update, passive;
    std::optional<std::string> folder;
  };
  // In "/D=/opt/x" followed by "/UPDATE" the folder is not last and is dropped. In "/d=/opt/x=y
  // /S" it is last, so the second equals sign and the " /S" belong to the path. "/SS" and
  // "/UPDATEX" show that a switch must match as a whole word.
  const Case cases[] = {
      {{}, false, false, false, std::nullopt},
      {{"/S"}, true, false, false, std::nullopt},
      {{"/s", "/update"}, true, true, false, std::nullopt},
      {{"/S", "/D=/home/ann/My Apps/Varnotek CDN"}, true, false, false, "/home/ann/My Apps/Varnotek CDN"},
      {{"/S", "/D=/opt/x", "/UPDATE"}, true, true, false, std::nullopt},
      {{"/S", "/d=/opt/x=y /S"}, true, false, false, "/opt/x=y /S"},
      {{"/S", "/D="}, true, false, false, std::nullopt},
      {{"/P", "/UPDATE"}, false, true, true, std::nullopt},
      {{"/SS", "S", "/UPDATEX", "--help"}, false, false, false, std::nullopt},
  };
  for (const auto& c : cases) {
    Switches got = parse_switches(c.arguments);
    // The last argument labels a failure, as it decides the folder.
    std::string what = c.arguments.empty() ? "(none)" : c.arguments.back();
    EXPECT_EQ(got.silent, c.silent) << what;
    EXPECT_EQ(got.update, c.update) << what;
    EXPECT_EQ(got.passive, c.passive) << what;
    EXPECT_EQ(got.folder, c.folder) << what;
  }
}

}  // namespace
}  // namespace vt::packaging
