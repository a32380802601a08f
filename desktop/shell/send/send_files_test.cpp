/*
 * Checks the rules the send window applies to files, subfolder texts, queued paths and the default
 * domain, mostly through tables of input and expected result. The file tests use real files in a
 * temporary folder. The queue and the domain index are shared by the whole process, so those tests
 * empty them before they start and leave them empty at the end.
 */
#include "desktop/shell/send/send_files.h"

#include <gtest/gtest.h>

#include <fstream>

#include "base/testing/temp_folder.h"
#include "desktop/core/i18n/i18n.h"
#include "desktop/shell/send/send_queue.h"
#include "desktop/sync/tables/file_index.h"
#include "desktop/upload/exclusions/exclusions.h"

namespace vt::shell {
namespace {

namespace fs = std::filesystem;

TEST(SendFiles, FolderByExtension) {
  // Covers the edges of the rule: only the last extension counts, so "archive.tar.gz" is looked up
  // as "gz"; letter case doesn't matter; and a leading dot, a trailing dot or ".." gives no
  // extension.
  const std::pair<std::string, std::string> cases[] = {
      {"photo.JPG", "img"},       {"clip.M2TS", "video"},  {"archive.tar.gz", "files"}, {".bashrc", "files"},
      {"README", "files"},        {"name.", "files"},      {"..", "files"},             {"a/b/song.Opus", "audio"},
      {"style.css", "css"},       {"app.mjs", "js"},       {"font.woff2", "fonts"},     {"report.pdf", "docs"},
      {"ФОТО.JPEG", "img"},       {"scan.TIFF", "img"},
  };
  for (const auto& [name, folder] : cases) EXPECT_EQ(folder_for_extension(name), folder) << name;
}

TEST(SendFiles, SubfolderCleaning) {
  // Shows that "//" inside survives while the outer slashes go, that the no-break and ideographic
  // spaces are trimmed as white space, and that dots, "+" and "\" are dropped without a
  // replacement.
  const std::pair<std::string, std::string> cases[] = {
      {"  /Фото 2024/отпуск/ ", "Фото2024/отпуск"},
      {"...", ""},
      {"a\\b+c.d", "abcd"},
      {"//x//y//", "x//y"},
      {"\u00a0дом_1-2\u3000", "дом_1-2"},
      {"Ⅻ½", "Ⅻ½"},  // letter and other numbers stay
      {std::string(100, 'a'), std::string(80, 'a')},
  };
  for (const auto& [text, cleaned] : cases) EXPECT_EQ(sanitize_upload_name(text), cleaned) << text;
  std::string cyrillic;
  // Each "ж" takes two bytes in UTF-8, so the 80 kept of 90 make 160 bytes.
  for (int i = 0; i < 90; ++i) cyrillic += "ж";
  EXPECT_EQ(sanitize_upload_name(cyrillic).size(), 160u) << "80 characters, not 80 bytes";
}

// Paths are compared by their "/" components: "\" is part of a name and letter case counts.
TEST(SendQueue, OnePathIsQueuedOnce) {
  (void)pending_send_take();
  // Of the seven paths, "//./", a trailing slash and an exact repeat add nothing new, and the
  // first spelling is the one kept. Another letter case, a relative path and a name containing "\"
  // count as different files.
  pending_send_add({"/home/u/a.jpg", "/home/u//./a.jpg", "/home/u/A.jpg", "/home/u/a.jpg/", "home/u/a.jpg",
                    "/home/u\\a.jpg", "/home/u/a.jpg"});
  // A later call is compared with what is already queued, so this adds nothing.
  pending_send_add({"/home/u/./A.jpg"});
  EXPECT_EQ(pending_send_take(),
            (std::vector<std::string>{"/home/u/a.jpg", "/home/u/A.jpg", "home/u/a.jpg", "/home/u\\a.jpg"}));
  // Taking the queue also empties it.
  EXPECT_TRUE(pending_send_take().empty());
}

TEST(SendFiles, DescribeTellsWhatCannotBeSent) {
  // The expected messages of the window's own checks are in Russian; the one for the missing file
  // is the system's and isn't translated.
  core::set_current_language("ru");
  vt::testing::TempFolder temp{"vt-send-files"};
  const fs::path at_limit = temp.path() / "big.mp4";
  const fs::path over = temp.path() / "bigger.bin";
  // resize_file needs an existing file, so both are created empty first.
  std::ofstream(at_limit).close();
  std::ofstream(over).close();
  fs::resize_file(at_limit, kSendMaxBytes);  // sparse: nothing is written
  fs::resize_file(over, kSendMaxBytes + 1);
  // The temporary stream is closed at the end of the statement, so the five bytes are on disk
  // before the file is described.
  std::ofstream(temp.path() / "note.txt") << "hello";
  fs::create_directories(temp.path() / "folder.png");

  struct Case {
    fs::path path;
    std::string name;
    std::uint64_t size;
    std::string folder;
    nlohmann::json error;
  };
  const Case cases[] = {
      {temp.path() / "note.txt", "note.txt", 5, "docs", nullptr},
      {at_limit, "big.mp4", kSendMaxBytes, "video", nullptr},
      {over, "bigger.bin", kSendMaxBytes + 1, "files", "Файл слишком большой"},
      {temp.path() / "folder.png", "folder.png", 0, "img", "Это папка: выберите файлы внутри неё"},
      {temp.path() / "gone.txt", "gone.txt", 0, "docs", "No such file or directory"},
  };
  for (const auto& c : cases) {
    auto file = describe_send_file(c.path.string());
    // Comparing dumps of ordered JSON checks the order of the keys as well as their values.
    EXPECT_EQ(file.dump(), nlohmann::ordered_json({{"path", c.path.string()},
                                                   {"name", c.name},
                                                   {"size", c.size},
                                                   {"folder", c.folder},
                                                   {"error", c.error}})
                               .dump());
  }
  EXPECT_EQ(describe_send_file("/")["name"], "/") << "no last component: the whole path";
}

TEST(SendFiles, FirstUploadDomainSkipsHiddenOnes) {
  sync::file_index_clear();
  EXPECT_EQ(first_upload_domain(), std::nullopt);
  // Inserted out of order, so that the result depends on sorting and not on the order of the
  // index.
  sync::file_index_put(1, {"/s/zeta/img/a.png", "zeta", "img", "a.png"});
  sync::file_index_put(2, {"/s/Alpha/img/a.png", "Alpha", "img", "a.png"});
  sync::file_index_put(3, {"/s/beta/img/a.png", "beta", "img", "a.png"});
  // Hiding ignores letter case: "ALPHA" hides "Alpha", and "beta" is the next in byte order.
  upload::apply_hidden_domains({"ALPHA"});
  EXPECT_EQ(first_upload_domain(), "beta");
  upload::apply_hidden_domains({"alpha", "beta", "zeta"});
  EXPECT_EQ(first_upload_domain(), std::nullopt);
  // Each call replaces the hidden set, so an empty one shows every domain again and leaves nothing
  // hidden for other tests.
  upload::apply_hidden_domains({});
  EXPECT_EQ(first_upload_domain(), "Alpha");
  sync::file_index_clear();
}

}  // namespace
}  // namespace vt::shell
