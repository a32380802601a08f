// The program's page set as the build compiles it: pages only, and the dictionaries exactly as
// the build filled them, so the pages and the native side translate from the same bytes.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>

#include "pages/ui_pages.h"
#include "webshell/page_set.h"

namespace vt::webshell {
namespace {

std::string read_file(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

TEST(ProgramPages, CarryTheFilledDictionariesAndNothingButPages) {
  const PageSet& set = pages::ui_pages();
  ASSERT_NE(find_exact(set, "/index.html"), nullptr);
  ASSERT_NE(find_exact(set, "/app.js"), nullptr);
  for (const char* lang : {"en", "uk", "be", "kk", "de", "es"}) {
    const std::string path = std::string("/i18n/") + lang + ".json";
    const PageEntry* entry = find_exact(set, path);
    ASSERT_NE(entry, nullptr) << path;
    auto bytes = decode_page(*entry);
    ASSERT_TRUE(bytes) << path;
    EXPECT_EQ(*bytes, read_file(std::filesystem::path(VT_I18N_GENERATED_DIR) / (std::string(lang) + ".json"))) << path;
    EXPECT_EQ(bytes->find("@API_HOST@"), std::string::npos) << path;
  }
  for (const PageEntry& entry : set.entries) {
    const std::string_view key = entry.path;
    EXPECT_FALSE(key.ends_with(".cpp") || key.ends_with(".h") || key.ends_with(".cmake") ||
                 key.ends_with("CMakeLists.txt"))
        << key;
  }
}

}  // namespace
}  // namespace vt::webshell
