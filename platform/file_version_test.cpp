/*
 * Checks version parsing on its own, then reading and stamping on real files. The second test
 * copies the running program into a temporary folder and stamps the copy repeatedly, reading each
 * version back. Files that are damaged, missing or without the note must then give no version.
 */
#include "platform/file_version.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "base/testing/temp_folder.h"

namespace vt::platform {
namespace {

namespace fs = std::filesystem;

TEST(FileVersion, ParsesThreeOrFourPartsWithinTheirRange) {
  struct Case {
    const char* text;
    std::optional<FileVersion> version;
  };
  const Case cases[] = {
      {"0.37.0.0", FileVersion{0, 37, 0, 0}}, {"0.37.1", FileVersion{0, 37, 1, 0}},
      {"65535.1.2.3", FileVersion{65535, 1, 2, 3}}, {"65536.0.0.0", std::nullopt},
      {"0.37", std::nullopt}, {"0.37.0.0.1", std::nullopt}, {"0.37.x", std::nullopt},
      {"0..37.0", std::nullopt}, {"0.37.0.", std::nullopt}, {"", std::nullopt}, {"-1.0.0", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(parse_file_version(c.text), c.version) << c.text;
}

// This test program carries the note (zero, not stamped); a copy of it is stamped.
TEST(FileVersion, ReadsWhatWasStampedAndNothingFromFilesWithoutTheNote) {
  testing::TempFolder temp;
  fs::path copy = temp.path() / "vtcdn-desktop";
  fs::copy_file("/proc/self/exe", copy);
  // Guards the starting state: the note is found in the copy and still holds zeros.
  EXPECT_EQ(read_file_version(copy), (FileVersion{0, 0, 0, 0}));

  struct Case {
    FileVersion stamped;
    const char* text;
  };
  // The revisions 9 and 7 must survive the round trip but not appear in the text.
  const Case cases[] = {{{0, 37, 0, 9}, "0.37.0"}, {{0, 37, 1, 0}, "0.37.1"}, {{1, 2, 65535, 7}, "1.2.65535"}};
  for (const auto& c : cases) {
    ASSERT_TRUE(stamp_file_version(copy, c.stamped));
    auto read = read_file_version(copy);
    ASSERT_TRUE(read) << c.text;
    EXPECT_EQ(*read, c.stamped);
    EXPECT_EQ(read->text(), c.text);
  }

  fs::path text = temp.path() / "not-elf";
  std::ofstream(text) << "#!/bin/sh\nexit 0\n";
  fs::path truncated = temp.path() / "truncated";
  fs::copy_file(copy, truncated);
  fs::resize_file(truncated, fs::file_size(truncated) / 2);
  fs::path head = temp.path() / "head";
  fs::copy_file(copy, head);
  // 40 bytes keep the ELF identification but cut into the header, which is 64 bytes long in a
  // 64-bit file.
  fs::resize_file(head, 40);
  for (const fs::path& without : {fs::path("/bin/true"), text, truncated, head, temp.path() / "missing"}) {
    EXPECT_EQ(read_file_version(without), std::nullopt) << without;
  }
  EXPECT_FALSE(stamp_file_version(text, {0, 37, 0, 0}));
}

}  // namespace
}  // namespace vt::platform
