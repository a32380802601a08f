/*
 * Drives load_settings, save_settings and update_settings against a settings file in a temporary
 * folder, with fake known folders deciding where that file lies. The tests bring the file into
 * some state, call the code, then judge the result and often the raw bytes left on disk. The
 * recurring rules are that an unreadable file is not replaced by defaults, that a refused save or
 * update leaves the file as it was, and that the active account's entry follows the top-level view
 * members. The last test needs no file and checks how a SettingsError turns into text and a
 * Failure.
 */
#include "desktop/core/settings/settings.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <thread>
#include <vector>

#include "base/build_settings.h"
#include "base/testing/temp_folder.h"
#include "desktop/core/settings/accounts.h"
#include "desktop/core/settings/settings_test_files.h"
#include "platform/known_folders_fake.h"

namespace vt::core {
namespace {

using testing::read_bytes;
using testing::write_bytes;

// Gives each test its own temporary folder. Nothing below it is created in advance, so a test
// decides whether the settings file, or even the config folder, exists.
class SettingsFileTest : public ::testing::Test {
 protected:
  std::filesystem::path roaming() const { return temp_.path() / "config"; }
  std::filesystem::path file() const { return roaming() / "com.varnotek.cdn.desktop" / "settings.json"; }

  // Must stay declared before folders_, whose initialiser calls roaming() and so reads temp_;
  // members are initialised in declaration order.
  vt::testing::TempFolder temp_{"vt-settings"};
  platform::FakeKnownFolders folders_{roaming(), std::filesystem::path("/home/ann")};
};

// Has an active id but no accounts, so a load has to build that entry itself. The closing brace
// must stay the last character, since one test cuts it off to append a member.
const std::string kMinimal = R"({"server": "https://s.test", "sync_folder": "/data/sync", "active": "work"})";

TEST_F(SettingsFileTest, NoFileGivesTheDefaultsAndCreatesNothing) {
  auto settings = load_settings(folders_);
  ASSERT_TRUE(settings) << settings.error().message;

  Settings expected;
  expected.server = std::string(build::kApiBase);
  expected.sync_folder = "/home/ann/Varnotek CDN";
  // The loader adds an entry for the active id, with an empty name and the server and folder
  // copied from the top-level members.
  expected.accounts = {{"default", "", expected.server, expected.sync_folder, {}}};
  EXPECT_EQ(*settings, expected);
  EXPECT_FALSE(std::filesystem::exists(roaming()));
  EXPECT_EQ(settings_path(folders_).value(), file());
}

TEST_F(SettingsFileTest, SaveThenLoadGivesAnEqualRecordAndIdenticalBytes) {
  // Starts from a loaded record because that one is already normalised; another could come back
  // with its accounts changed and differ from what was saved.
  auto first = load_settings(folders_);
  ASSERT_TRUE(first);
  first->exclude = {"*.part"};
  first->accounts.push_back({"second", "Вторая", "https://b.test", "C:\\sync\\b", {"x.test"}});
  ASSERT_TRUE(save_settings(folders_, *first));
  const std::string bytes = read_bytes(file());

  auto second = load_settings(folders_);
  ASSERT_TRUE(second) << second.error().message;
  EXPECT_EQ(*second, *first);
  ASSERT_TRUE(save_settings(folders_, *second));
  EXPECT_EQ(read_bytes(file()), bytes);
  EXPECT_NE(bytes.find(R"("sync_folder": "C:\\sync\\b")"), std::string::npos);
  EXPECT_NE(bytes.find(R"("name": "Вторая")"), std::string::npos);
}

TEST_F(SettingsFileTest, SaveWritesANormalisedCopyAndLeavesTheCallersRecord) {
  Settings record;
  record.server = "https://view.test";
  record.sync_folder = "/view";
  record.hidden_domains = {"h.test"};
  // The blank id falls back to default, which matches both entries. The first match takes the
  // view's server, folder and hidden domains and keeps its name, while the twin stays as it was.
  record.active = " ";
  record.accounts = {{"default", "Name", "https://old.test", "/old", {}},
                     {"default", "Twin", "https://twin.test", "/twin", {}}};
  const Settings before = record;
  ASSERT_TRUE(save_settings(folders_, record));
  EXPECT_EQ(record, before);

  // Read with the parser and not with load_settings, which would normalise again and hide what the
  // save really wrote.
  auto saved = parse_settings(read_bytes(file()));
  ASSERT_TRUE(saved);
  EXPECT_EQ(saved->active, "default");
  ASSERT_EQ(saved->accounts.size(), 2u);
  EXPECT_EQ(saved->accounts[0], (Account{"default", "Name", "https://view.test", "/view", {"h.test"}}));
  EXPECT_EQ(saved->accounts[1], before.accounts[1]);
}

TEST_F(SettingsFileTest, AFileWithoutAccountsGainsTheActiveEntry) {
  write_bytes(file(), kMinimal.substr(0, kMinimal.size() - 1) + R"(, "unknown": {"nested": [1]}})");
  auto settings = load_settings(folders_);
  ASSERT_TRUE(settings) << settings.error().message;
  EXPECT_EQ(settings->accounts, (std::vector<Account>{{"work", "", "https://s.test", "/data/sync", {}}}));
  EXPECT_EQ(active_account(), "work");

  ASSERT_TRUE(save_settings(folders_, *settings));
  const std::string bytes = read_bytes(file());
  EXPECT_NE(bytes.find(R"("id": "work")"), std::string::npos);
  // Settings has no place for unknown members, so a load followed by a save drops them.
  EXPECT_EQ(bytes.find("unknown"), std::string::npos);
}

TEST_F(SettingsFileTest, AFileThatCannotBeReadIsIoNeverTheDefaults) {
  struct Case {
    const char* what;
    std::function<void(const std::filesystem::path&)> make;
    std::string message;
  };
  std::vector<Case> cases = {
      {"folder in its place", [](const auto& p) { std::filesystem::create_directories(p); },
       "Is a directory (os error 21)"},
      {"symbolic link loop",
       [](const auto& p) {
         std::filesystem::create_directories(p.parent_path());
         // The target is the link's own name, resolved in the folder the link is in, so following
         // it never ends.
         std::filesystem::create_symlink(p.filename(), p);
       },
       "Too many levels of symbolic links (os error 40)"},
      {"pipe in its place",
       [](const auto& p) {
         std::filesystem::create_directories(p.parent_path());
         // Opening a pipe for reading normally waits for a writer, so the load has to refuse it
         // instead of blocking. A failed assertion leaves only this lambda, not the test.
         ASSERT_EQ(::mkfifo(p.c_str(), 0600), 0);
       },
       "Invalid argument (os error 22)"},
  };
  // Permission bits do not stop the superuser from reading, so that row needs a plain user.
  if (::geteuid() != 0) {
    cases.push_back({"no read permission",
                     [](const auto& p) {
                       write_bytes(p, kMinimal);
                       std::filesystem::permissions(p, std::filesystem::perms::none);
                     },
                     "Permission denied (os error 13)"});
  }
  for (const auto& c : cases) {
    vt::testing::TempFolder temp{"vt-settings"};
    platform::FakeKnownFolders folders(temp.path(), "/home/ann");
    auto path = settings_file_in(temp.path());
    c.make(path);

    auto loaded = load_settings(folders);
    ASSERT_FALSE(loaded) << c.what;
    EXPECT_EQ(loaded.error().kind, FailureKind::Io) << c.what;
    EXPECT_EQ(loaded.error().message, c.message) << c.what;

    bool changed = false;
    // The callback must not run: an update that started from defaults here could save them over
    // settings that exist but cannot be read.
    auto updated = update_settings(folders, [&](Settings&) {
      changed = true;
      return ok();
    });
    EXPECT_FALSE(updated) << c.what;
    EXPECT_FALSE(changed) << c.what;
  }
}

TEST_F(SettingsFileTest, AnInvalidFileIsReportedAndKeptAsItIs) {
  write_bytes(file(), "{}");
  auto loaded = load_settings(folders_);
  ASSERT_FALSE(loaded);
  EXPECT_EQ(loaded.error().kind, FailureKind::Parse);
  EXPECT_EQ(loaded.error().message, "missing field `server` at line 1 column 2");
  EXPECT_FALSE(update_settings(folders_, [](Settings&) { return ok(); }));
  EXPECT_EQ(read_bytes(file()), "{}");
}

TEST_F(SettingsFileTest, AReadOnlyFileLoadsButIsNotOverwritten) {
  write_bytes(file(), kMinimal);
  std::filesystem::permissions(file(), std::filesystem::perms::owner_read | std::filesystem::perms::group_read);
  auto loaded = load_settings(folders_);
  ASSERT_TRUE(loaded) << loaded.error().message;

  // Renaming a new file over the old one needs write permission on the folder only, which is still
  // there, so the save must heed the mode of the file itself.
  auto saved = save_settings(folders_, *loaded);
  ASSERT_FALSE(saved);
  EXPECT_EQ(saved.error().kind, FailureKind::Io);
  EXPECT_EQ(saved.error().message, "Permission denied (os error 13)");
  EXPECT_EQ(saved.error().code, EACCES);
  EXPECT_EQ(read_bytes(file()), kMinimal);
}

TEST_F(SettingsFileTest, AFolderThatCannotBeCreatedIsIo) {
  // With a plain file at config, no folder can be created below it, which gives ENOTDIR, 20 on
  // Linux.
  write_bytes(roaming(), "a file where the folder should be");
  auto saved = save_settings(folders_, Settings{});
  ASSERT_FALSE(saved);
  EXPECT_EQ(saved.error().kind, FailureKind::Io);
  EXPECT_EQ(saved.error().message, "Not a directory (os error 20)");
}

TEST_F(SettingsFileTest, AnUnknownRoamingFolderIsAPathFailureEverywhere) {
  platform::FakeKnownFolders nowhere(std::nullopt, "/home/ann");
  auto loaded = load_settings(nowhere);
  auto saved = save_settings(nowhere, Settings{});
  auto updated = update_settings(nowhere, [](Settings&) { return ok(); });
  for (const Failure& failure : {loaded.error(), saved.error(), updated.error()}) {
    EXPECT_EQ(failure.kind, FailureKind::NotFound);
    EXPECT_EQ(failure.message, "unknown path");
  }
}

TEST_F(SettingsFileTest, UpdateSavesTheChangeOrNothing) {
  write_bytes(file(), kMinimal);
  auto updated = update_settings(folders_, [](Settings& s) {
    s.language = "de";
    // Changes the view member only; normalising after the callback carries the value into the
    // account entry checked below.
    s.hidden_domains = {"h.test"};
    return ok();
  });
  ASSERT_TRUE(updated) << updated.error().message;
  EXPECT_EQ(updated->language, "de");
  EXPECT_EQ(updated->accounts.at(0).hidden_domains, std::vector<std::string>{"h.test"});
  EXPECT_EQ(*load_settings(folders_), *updated);

  const std::string before = read_bytes(file());
  // A failure returned by the callback cancels the save and reaches the caller with its message,
  // although the record in memory was already modified.
  auto refused = update_settings(folders_, [](Settings& s) {
    s.language = "es";
    return Status(fail("refused", FailureKind::InvalidArgument));
  });
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().message, "refused");
  EXPECT_EQ(read_bytes(file()), before);
}

TEST_F(SettingsFileTest, ConcurrentUpdatesLoseNoChange) {
  ASSERT_TRUE(save_settings(folders_, *load_settings(folders_)));
  constexpr int kThreads = 6;
  constexpr int kRounds = 20;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([this, t] {
      for (int i = 0; i < kRounds; ++i) {
        // Load, change and save have to be one step: if two threads started from the same record,
        // the later save would erase the other's increment and list entry.
        auto updated = update_settings(folders_, [t](Settings& s) {
          ++s.upload_limit_kbps;
          s.exclude.push_back(std::to_string(t));
          return ok();
        });
        EXPECT_TRUE(updated);
        // Readers in between always see a whole file.
        EXPECT_TRUE(load_settings(folders_));
      }
    });
  }
  for (auto& thread : threads) thread.join();
  auto settings = load_settings(folders_);
  ASSERT_TRUE(settings);
  // The limit starts at 0 and each of the 6 threads adds 1 in 20 rounds, giving 120.
  EXPECT_EQ(settings->upload_limit_kbps, static_cast<std::uint64_t>(kThreads * kRounds));
  EXPECT_EQ(settings->exclude.size(), static_cast<size_t>(kThreads * kRounds));
}

TEST_F(SettingsFileTest, ASettingsCallInsideAnUpdateFailsInsteadOfHanging) {
  Result<Settings> nested_load = fail("not run");
  Status nested_save = fail("not run");
  auto updated = update_settings(folders_, [&](Settings& s) {
    // Both calls run on the thread that is inside the update, where waiting for the update to end
    // would never return, so they have to fail at once.
    nested_load = load_settings(folders_);
    nested_save = save_settings(folders_, s);
    s.language = "en";
    return ok();
  });
  ASSERT_TRUE(updated);
  ASSERT_FALSE(nested_load);
  EXPECT_EQ(nested_load.error().kind, FailureKind::Io);
  ASSERT_FALSE(nested_save);
  EXPECT_EQ(nested_save.error().kind, FailureKind::Io);
  EXPECT_EQ(load_settings(folders_)->language, "en");
  // Once the update is over, the same thread may use the settings again.
  EXPECT_TRUE(save_settings(folders_, *updated));
}

TEST(FmtSettingsError, GivesEachVariantsText) {
  struct Case {
    SettingsError error;
    std::string text;
    FailureKind kind;
    long code;
  };
  const Case cases[] = {
      {SettingsError::io(ENOENT), "No such file or directory (os error 2)", FailureKind::Io, ENOENT},
      {SettingsError::io_text("кэш"), "кэш", FailureKind::Io, 0},
      {SettingsError::json("expected value", 3, 7), "expected value at line 3 column 7", FailureKind::Parse, 0},
      {SettingsError::path(), "unknown path", FailureKind::NotFound, 0},
      {SettingsError::key_store("locked"), "Хранилище ключей Windows: locked", FailureKind::Unavailable, 0},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(fmt_settings_error(c.error), c.text);
    auto failure = settings_failure(c.error);
    EXPECT_EQ(failure.message, c.text);
    EXPECT_EQ(failure.kind, c.kind) << c.text;
    EXPECT_EQ(failure.code, c.code) << c.text;
  }
}

}  // namespace
}  // namespace vt::core
