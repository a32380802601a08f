/*
 * Exercises replace_settings_file and read_settings_file against real files in a fresh temporary
 * folder per case. The replacement tests seed an old file, save over it and then look at the
 * error, the bytes, the folder listing or the file status. The before_replace hook stands at the
 * last moment before the rename, so returning an error or ending the process there shows what an
 * interrupted save leaves behind. The reading test maps paths to the three states a read can end
 * in.
 */
#include "desktop/core/settings/settings_file.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "base/testing/temp_folder.h"
#include "desktop/core/settings/settings_test_files.h"

namespace vt::core {
namespace {

using testing::read_bytes;
using testing::write_bytes;

// Sorted because directory_iterator gives entries in no stated order, while the tests compare
// whole lists.
std::vector<std::string> names_in(const std::filesystem::path& folder) {
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(folder)) names.push_back(entry.path().filename());
  std::sort(names.begin(), names.end());
  return names;
}

TEST(ReplaceSettingsFile, AFailureBeforeTheRenameLeavesTheOldFileWhole) {
  vt::testing::TempFolder temp{"vt-settings"};
  const auto path = temp.path() / "settings.json";
  write_bytes(path, "old content");

  // The hook runs after the temporary file is written, flushed and closed. Its non-zero value
  // skips the rename and leads to the unlink, hence a folder holding settings.json alone.
  EXPECT_EQ(replace_settings_file(path, "new content", [] { return EIO; }), EIO);
  EXPECT_EQ(read_bytes(path), "old content");
  EXPECT_EQ(names_in(temp.path()), std::vector<std::string>{"settings.json"});

  EXPECT_EQ(replace_settings_file(path, "new content"), 0);
  EXPECT_EQ(read_bytes(path), "new content");
  EXPECT_EQ(names_in(temp.path()), std::vector<std::string>{"settings.json"});
}

TEST(ReplaceSettingsFile, AProcessKilledBeforeTheRenameLeavesTheOldFileWhole) {
  vt::testing::TempFolder temp{"vt-settings"};
  const auto path = temp.path() / "settings.json";
  write_bytes(path, "old content");

  pid_t child = ::fork();
  ASSERT_NE(child, -1);
  if (child == 0) {
    // Status 3 can come only from the hook, since a call that returned would exit with 0. Leaving
    // through _exit also skips the destructors, so the child does not run its copy of temp's
    // clean-up while the parent still needs the folder.
    replace_settings_file(path, std::string(1 << 20, 'x'), [] {
      ::_exit(3);  // dies with the new content written but not yet in place
      return 0;
    });
    ::_exit(0);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  ASSERT_EQ(WEXITSTATUS(status), 3);

  EXPECT_EQ(read_bytes(path), "old content");
  EXPECT_EQ(names_in(temp.path()).size(), 2u);  // the abandoned temporary file beside it
  // The leftover does not block a later save: temporary names carry the process id and a counter,
  // so the parent opens a different name from the child's.
  EXPECT_EQ(replace_settings_file(path, "new content"), 0);
  EXPECT_EQ(read_bytes(path), "new content");
}

TEST(ReplaceSettingsFile, RefusesWhatItMustNotReplace) {
  struct Case {
    const char* what;
    std::function<void(const std::filesystem::path&)> make;
    int error;
  };
  const Case cases[] = {
      {"read-only file",
       [](const auto& p) {
         // With mode 0400 no write bit is set, and that is tested before access(), so the refusal
         // holds for a privileged process too.
         write_bytes(p, "old content");
         std::filesystem::permissions(p, std::filesystem::perms::owner_read);
       },
       EACCES},
      {"folder in its place", [](const auto& p) { std::filesystem::create_directories(p); }, EISDIR},
      {"missing folder", [](const auto&) {}, ENOENT},
  };
  for (const auto& c : cases) {
    vt::testing::TempFolder temp{"vt-settings"};
    // For the missing folder, lstat gives ENOENT, which counts as no old file to protect. The
    // error then comes from opening the temporary file in a folder that is not there.
    const auto path = c.error == ENOENT ? temp.path() / "gone" / "settings.json" : temp.path() / "settings.json";
    c.make(path);
    const auto before = names_in(temp.path());
    EXPECT_EQ(replace_settings_file(path, "new content"), c.error) << c.what;
    EXPECT_EQ(names_in(temp.path()), before) << c.what;
    if (c.error == EACCES) {
      EXPECT_EQ(read_bytes(path), "old content");
    }
  }
}

TEST(ReplaceSettingsFile, KeepsTheModeTheUserGaveTheOldFile) {
  // A umask that would widen or narrow a freshly created file shows where the mode came from.
  const mode_t umask_before = ::umask(022);
  // Under umask 022 a file created with 0666 comes out as 0644, which is not in this list, so each
  // case passes only if the mode was copied. 0660 and 0664 also show that the umask does not trim
  // the copied mode.
  for (mode_t mode : {0600, 0640, 0660, 0664, 0604}) {
    vt::testing::TempFolder temp{"vt-settings"};
    const auto path = temp.path() / "settings.json";
    write_bytes(path, "old content");
    ASSERT_EQ(::chmod(path.c_str(), mode), 0);
    EXPECT_EQ(replace_settings_file(path, "new content"), 0);
    struct stat info {};
    ASSERT_EQ(::stat(path.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 07777, mode) << std::oct << mode;
    EXPECT_EQ(read_bytes(path), "new content");
  }
  ::umask(umask_before);
}

TEST(ReplaceSettingsFile, KeepsTheOwnerWhereThisProcessMayGiveItAway) {
  if (::geteuid() != 0) GTEST_SKIP() << "only a privileged process may hand a file to another user";
  vt::testing::TempFolder temp{"vt-settings"};
  const auto path = temp.path() / "settings.json";
  write_bytes(path, "old content");
  // An owner and group other than the process's own force the fchown branch, because the temporary
  // file starts out owned by the process.
  ASSERT_EQ(::chown(path.c_str(), 4321, 8765), 0);
  ASSERT_EQ(::chmod(path.c_str(), 0600), 0);
  EXPECT_EQ(replace_settings_file(path, "new content"), 0);
  struct stat info {};
  ASSERT_EQ(::stat(path.c_str(), &info), 0);
  EXPECT_EQ(info.st_uid, 4321u);
  EXPECT_EQ(info.st_gid, 8765u);
  EXPECT_EQ(info.st_mode & 07777, 0600u);
}

TEST(ReadSettingsFile, TellsAbsenceFromFailure) {
  vt::testing::TempFolder temp{"vt-settings"};
  write_bytes(temp.path() / "plain", "content");
  struct Case {
    std::filesystem::path path;
    SettingsFileRead::State state;
    std::string content;
  };
  // A path below a plain file fails with ENOTDIR and counts as absent, just as ENOENT does. A
  // folder can be opened for reading, so it is the fstat check that turns it into Failed.
  const Case cases[] = {
      {temp.path() / "plain", SettingsFileRead::State::Read, "content"},
      {temp.path() / "missing", SettingsFileRead::State::Absent, ""},
      {temp.path() / "plain" / "below-a-file", SettingsFileRead::State::Absent, ""},
      {temp.path(), SettingsFileRead::State::Failed, ""},
  };
  for (const auto& c : cases) {
    auto read = read_settings_file(c.path);
    EXPECT_EQ(read.state, c.state) << c.path;
    EXPECT_EQ(read.content, c.content) << c.path;
  }
}

}  // namespace
}  // namespace vt::core
