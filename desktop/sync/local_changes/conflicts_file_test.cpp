/*
 * Exercises the conflicts list at two levels: the JSON reader and writer directly on strings, and
 * the shared list through real files in a temporary data folder. The list, the highest id, the
 * active account and the log belong to the process, so the fixture resets what it can before each
 * test, and checks on ids compare them with each other instead of expecting fixed numbers. Tests
 * call forget_conflicts wherever they need the next access to come from the file and not from
 * memory.
 */
#include "desktop/sync/local_changes/conflicts_file.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <sstream>

#include "base/testing/temp_folder.h"
#include "desktop/core/lib/launch/launch_state.h"
#include "desktop/core/log/log.h"
#include "desktop/core/settings/accounts.h"
#include "platform/cloud_files/cloud_files.h"

namespace vt::sync {
namespace {

// Read in blocks: the oversized case's file is large, and a character at a time under the
// sanitizers took a minute on a loaded machine.
std::string content_of(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream content;
  content << in.rdbuf();
  return content.str();
}

// The stream is a temporary, closed at the end of the statement, so the content can be read back
// on the next line. It does not create folders; the caller does.
void write_text(const std::filesystem::path& path, const std::string& text) {
  std::ofstream(path, std::ios::binary) << text;
}

// Each test starts with the account "default", nothing loaded and an empty log. The highest id
// handed out is not reset, since forget_conflicts keeps it.
class ConflictsFileTest : public ::testing::Test {
 protected:
  void SetUp() override {
    core::set_data_dir(data_);
    core::set_active_account("default");
    forget_conflicts();
    core::clear_log();
  }
  void TearDown() override { forget_conflicts(); }

  // Loads the file if nothing is loaded yet, and writes nothing because the callback leaves the
  // list unchanged.
  ConflictList loaded() {
    ConflictList copy;
    with_conflicts([&](ConflictList& list) { copy = list; });
    return copy;
  }
  // The id is taken and its record pushed within one use, so no other user of the list can get the
  // same id between the two steps.
  std::uint64_t append(const std::filesystem::path& path, const std::filesystem::path& copy, bool gone = false) {
    std::uint64_t id = 0;
    with_conflicts([&](ConflictList& list) {
      id = next_conflict_id(list);
      list.push_back({id, path, copy, "2025-03-01 14:05", gone});
    });
    return id;
  }

  // Must stay declared before data_, whose initializer uses its path.
  testing::TempFolder temp_{"vt-conflicts"};
  // Not created here: tests that place a file themselves create it first, the others leave that to
  // with_conflicts.
  std::filesystem::path data_ = temp_.path() / "data";
};

TEST(ConflictsRead, AcceptsTheFileFormAndRefusesEverythingElseWhole) {
  const std::string rec = R"({"id":1,"path":"/S/a.txt","copy":"/S/a (c).txt","time":"2025-03-01 14:05","gone":false})";
  struct Case {
    std::string text;
    std::size_t records;  // when readable
    bool readable;
  };
  // The third case holds the same record twice and is accepted, because the reader does not
  // compare ids between records; a key repeated inside one record is refused. The fourth shows
  // keys in another order and an unknown key with a nested value being skipped.
  // 18446744073709551616 is 2^64, one more than a u64 can hold.
  const Case cases[] = {
      {"[]", 0, true},
      {" \r\n [ ] \n", 0, true},
      {"[" + rec + "," + rec + "]", 2, true},
      {R"([{"gone":true,"time":"t","copy":"c","path":"p","id":7,"later":{"x":[1]}}])", 1, true},
      {"", 0, false},
      {"{}", 0, false},
      {"[" + rec + "] x", 0, false},
      {"[" + rec + ",]", 0, false},
      {R"([{"id":1,"path":"p","copy":"c","time":"t"}])", 0, false},                       // no gone
      {R"([{"id":1,"id":2,"path":"p","copy":"c","time":"t","gone":false}])", 0, false},   // key twice
      {R"([{"id":-1,"path":"p","copy":"c","time":"t","gone":false}])", 0, false},          // not unsigned
      {R"([{"id":1.5,"path":"p","copy":"c","time":"t","gone":false}])", 0, false},
      {R"([{"id":"1","path":"p","copy":"c","time":"t","gone":false}])", 0, false},
      {R"([{"id":1,"path":"p","copy":"c","time":"t","gone":"no"}])", 0, false},
      {R"([{"id":18446744073709551616,"path":"p","copy":"c","time":"t","gone":false}])", 0, false},
      {"[" + rec, 0, false},
  };
  for (const auto& c : cases) {
    auto list = read_conflicts(c.text);
    ASSERT_EQ(static_cast<bool>(list), c.readable) << c.text;
    if (list) EXPECT_EQ(list->size(), c.records) << c.text;
  }
  // The largest u64, 2^64 - 1, must come through exactly, without a detour through a
  // floating-point number.
  auto one = read_conflicts(R"([{"gone":true,"time":"t","copy":"c","path":"p","id":18446744073709551615}])");
  ASSERT_TRUE(one);
  EXPECT_EQ((*one)[0], (ConflictRec{18446744073709551615u, "p", "c", "t", true}));
}

TEST(ConflictsWrite, IsCompactInKeyOrderWithUnicodeAsItIs) {
  const ConflictList list = {{1, "/S/Отчёт.docx", "/S/Отчёт (конфликт PC).docx", "2025-03-01 14:05", false},
                             {2, "/S/a\\b\"c", "/S/x", "2025-03-01 14:06", true}};
  auto text = write_conflicts(list);
  ASSERT_TRUE(text);
  EXPECT_EQ(*text,
            R"([{"id":1,"path":"/S/Отчёт.docx","copy":"/S/Отчёт (конфликт PC).docx","time":"2025-03-01 14:05","gone":false},)"
            R"({"id":2,"path":"/S/a\\b\"c","copy":"/S/x","time":"2025-03-01 14:06","gone":true}])");
  EXPECT_EQ(write_conflicts({}).value(), "[]");
  auto back = read_conflicts(*text);
  ASSERT_TRUE(back);
  EXPECT_EQ(*back, list);
  // The byte 0xFF never occurs in UTF-8, so the whole list is refused.
  EXPECT_FALSE(write_conflicts({{1, std::string("/S/\xff.txt"), "/S/c", "t", false}}));
}

TEST_F(ConflictsFileTest, TheFileIsNamedForTheActiveAccount) {
  struct Case {
    const char* account;
    std::optional<std::string> name;
  };
  // "Default" shows that the match with "default" is case-sensitive. "../x/y" holds separators and
  // so gets no path at all, instead of one outside the data folder.
  const Case cases[] = {{"default", "conflicts.json"},
                        {"Default", "conflicts-Default.json"},
                        {"work", "conflicts-work.json"},
                        {"", "conflicts.json"},
                        {"../x/y", std::nullopt}};
  for (const auto& c : cases) {
    core::set_active_account(c.account);
    auto path = conflicts_path();
    ASSERT_EQ(path.has_value(), c.name.has_value()) << c.account;
    if (path) EXPECT_EQ(*path, data_ / *c.name) << c.account;
  }
}

TEST_F(ConflictsFileTest, RecordsSurviveARestartAndReadersWriteNothing) {
  // With no file the list loads as empty; its text is "[]" before and after, so nothing is written
  // and the folder is not created.
  EXPECT_TRUE(loaded().empty());
  EXPECT_FALSE(std::filesystem::exists(data_)) << "a reader alone creates nothing";

  const std::uint64_t first = append("/S/a.txt", "/S/a (c).txt");
  const std::uint64_t second = append("/S/b.txt", "/S/b (c).txt", true);
  // Compared with the first id and not with 2, because earlier tests in the same process may have
  // raised the counter.
  EXPECT_EQ(second, first + 1);
  forget_conflicts();  // as an engine stop does; the next use reads the file again
  const ConflictList back = loaded();
  ASSERT_EQ(back.size(), 2u);
  EXPECT_EQ(back[0], (ConflictRec{first, "/S/a.txt", "/S/a (c).txt", "2025-03-01 14:05", false}));
  EXPECT_EQ(back[1].gone, true);

  // The time is compared as well as the text: a rewrite with the same content would show only in
  // the time.
  const auto written = std::filesystem::last_write_time(data_ / "conflicts.json");
  const std::string text = content_of(data_ / "conflicts.json");
  (void)loaded();
  EXPECT_EQ(content_of(data_ / "conflicts.json"), text);
  EXPECT_EQ(std::filesystem::last_write_time(data_ / "conflicts.json"), written);
  EXPECT_FALSE(std::filesystem::exists(data_ / "conflicts.json.tmp"));

  // An emptied list is written as "[]"; the file is not removed.
  with_conflicts([](ConflictList& list) { list.clear(); });
  EXPECT_EQ(content_of(data_ / "conflicts.json"), "[]");
}

TEST_F(ConflictsFileTest, AnIdIsNeverHandedOutTwiceWithinAProcess) {
  std::filesystem::create_directories(data_);
  write_text(data_ / "conflicts.json",
             R"([{"id":1,"path":"a","copy":"a1","time":"t","gone":false},{"id":2,"path":"b","copy":"b1","time":"t","gone":false},)"
             R"({"id":3,"path":"c","copy":"c1","time":"t","gone":false}])");
  const std::uint64_t next = append("d", "d1");
  // At least 4, as the file holds 1 to 3; more if another test of this process has already used
  // higher ids.
  EXPECT_GE(next, 4u);
  with_conflicts([&](ConflictList& list) { std::erase_if(list, [&](const auto& r) { return r.id == next; }); });
  // The list's own largest id is 3 again here, so the list alone would lead back to 4. The
  // remembered highest id is what pushes the new one past `next`.
  const std::uint64_t after = append("e", "e1");
  EXPECT_GT(after, next) << "the resolved record's id must not come back for a newer conflict";

  // Nor after the list was forgotten and the file lost its highest record.
  with_conflicts([&](ConflictList& list) { std::erase_if(list, [&](const auto& r) { return r.id == after; }); });
  // The file is now back to records 1 to 3 and the list is gone from memory, yet the remembered id
  // still counts.
  forget_conflicts();
  EXPECT_GT(append("f", "f1"), after);
}

TEST_F(ConflictsFileTest, DamagedOrOversizedContentIsKeptAsideAndAFreshListStarted) {
  struct Case {
    const char* what;
    std::string text;
  };
  // The oversized text is the limit plus two brackets, 8388610 bytes. It would otherwise parse as
  // an empty list, so only the size check can refuse it.
  const Case cases[] = {{"not JSON", "{{garbage"},
                        {"empty", ""},
                        {"a record without gone", R"([{"id":1,"path":"p","copy":"c","time":"t"}])"},
                        {"oversized", "[" + std::string(kMaxConflictsFileBytes, ' ') + "]"}};
  for (const auto& c : cases) {
    forget_conflicts();
    core::clear_log();
    // Also clears the .bad file of the previous case, so each case finds that name free.
    std::filesystem::remove_all(data_);
    std::filesystem::create_directories(data_);
    write_text(data_ / "conflicts.json", c.text);
    EXPECT_TRUE(loaded().empty()) << c.what;
    EXPECT_EQ(content_of(data_ / "conflicts.json.bad"), c.text) << c.what;
    EXPECT_FALSE(std::filesystem::exists(data_ / "conflicts.json")) << c.what;
    ASSERT_FALSE(core::log_entries().empty()) << c.what;
    EXPECT_EQ(core::log_entries().front().level, "warn");
    // The damaged file has been renamed, so this change has to create a new one holding just this
    // record.
    append("/S/a", "/S/a1");
    auto fresh = read_conflicts(content_of(data_ / "conflicts.json"));
    ASSERT_TRUE(fresh) << c.what;
    EXPECT_EQ(fresh->size(), 1u);
  }

  // A second damaged list does not replace the first one kept aside.
  forget_conflicts();
  write_text(data_ / "conflicts.json", "second damage");
  // With .bad already taken, set_aside moves on to .bad.2.
  write_text(data_ / "conflicts.json.bad", "first damage");
  EXPECT_TRUE(loaded().empty());
  EXPECT_EQ(content_of(data_ / "conflicts.json.bad"), "first damage");
  EXPECT_EQ(content_of(data_ / "conflicts.json.bad.2"), "second damage");
}

TEST_F(ConflictsFileTest, ARecordWhosePathIsNotUnicodeStaysInMemoryAndTheOthersReachTheFile) {
  append("/S/a", "/S/a1");
  append(std::string("/S/\xff"), std::string("/S/\xff 1"));
  EXPECT_EQ(loaded().size(), 2u);
  // The second append left the file's text as it was, so this is still the file written by the
  // first.
  auto stored = read_conflicts(content_of(data_ / "conflicts.json"));
  ASSERT_TRUE(stored);
  ASSERT_EQ(stored->size(), 1u);
  EXPECT_EQ((*stored)[0].path, "/S/a");
}

TEST_F(ConflictsFileTest, PruningDropsRecordsWhoseCopyIsGoneAndListsNewestFirst) {
  auto layer = platform::make_local_cloud_files({temp_.path() / "state"});
  const auto folder = temp_.path() / "S";
  std::filesystem::create_directories(folder);
  for (const char* name : {"a1", "c1"}) write_text(folder / name, "mine");
  append(folder / "a", folder / "a1");
  append(folder / "b", folder / "b1");  // its copy was deleted by the user
  append(folder / "c", folder / "c1");
  // Three records, but only a1 and c1 exist as files, so b is dropped. The pruning runs inside
  // with_conflicts, which is why the shorter list reaches the file without a further call.
  EXPECT_EQ(prune_and_count_conflicts(*layer), 2u);
  auto stored = read_conflicts(content_of(data_ / "conflicts.json"));
  ASSERT_TRUE(stored);
  EXPECT_EQ(stored->size(), 2u) << "the shorter list is written";

  std::filesystem::remove(folder / "a1");
  const ConflictList rows = prune_and_list_conflicts(*layer);
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0].copy, folder / "c1");
  // The copy has to exist before the listing, or the pruning would drop the new record at once.
  write_text(folder / "d1", "mine");
  append(folder / "d", folder / "d1");
  // The list holds c and then d; the result gives d first.
  const ConflictList newest_first = prune_and_list_conflicts(*layer);
  ASSERT_EQ(newest_first.size(), 2u);
  EXPECT_EQ(newest_first[0].copy, folder / "d1");
}

TEST_F(ConflictsFileTest, AnAccountSwitchReadsTheOtherAccountsFile) {
  append("/S/a", "/S/a1");
  core::set_active_account("work");
  // The account name is looked at when a file is loaded or written, so a list already in memory
  // does not change with it.
  EXPECT_EQ(loaded().size(), 1u) << "the loaded list stays until the engine stops";
  forget_conflicts();
  // There is no file for "work" yet, so its list starts empty, and the append that follows creates
  // one beside the default account's.
  EXPECT_TRUE(loaded().empty());
  append("/W/x", "/W/x1");
  EXPECT_TRUE(std::filesystem::exists(data_ / "conflicts-work.json"));
  core::set_active_account("default");
  forget_conflicts();
  // The default account's record was left untouched in its own file while "work" was active.
  ASSERT_EQ(loaded().size(), 1u);
  EXPECT_EQ(loaded()[0].path, "/S/a");
}

// A process killed in the middle of a write leaves a file that reads: the old list or the new.
TEST_F(ConflictsFileTest, AKillDuringAWriteLeavesAReadableFile) {
  int pipe_fds[2];
  ASSERT_EQ(::pipe(pipe_fds), 0);
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    ::close(pipe_fds[0]);
    auto add = [](int i) {
      with_conflicts([&](ConflictList& list) {
        const std::string long_name = "/S/" + std::string(1000, 'x') + std::to_string(i);
        list.push_back({next_conflict_id(list), long_name, long_name + " copy", "2025-03-01 14:05", false});
      });
    };
    add(0);
    // The second write stops half-way, for good: the parent kills the process there.
    set_conflicts_write_midpoint([&] {
      if (::write(pipe_fds[1], "w", 1) != 1) ::_exit(1);
      for (;;) ::pause();
    });
    add(1);
    ::_exit(2);
  }
  ::close(pipe_fds[1]);
  char byte;
  // The parent has closed its own write end, so if the child ends without writing, read returns 0
  // and the test fails instead of hanging.
  ASSERT_EQ(::read(pipe_fds[0], &byte, 1), 1);
  ::kill(child, SIGKILL);
  int status = 0;
  ::waitpid(child, &status, 0);
  ::close(pipe_fds[0]);
  // True only when a signal ended the child; leaving through either _exit call would fail here.
  ASSERT_TRUE(WIFSIGNALED(status));
  auto list = read_conflicts(content_of(data_ / "conflicts.json"));
  ASSERT_TRUE(list) << "the file was torn by the kill";
  EXPECT_EQ(list->size(), 1u);  // the old list
}

}  // namespace
}  // namespace vt::sync
