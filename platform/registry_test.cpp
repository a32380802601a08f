/*
 * Holds the hive files and the in-memory fake to one contract, then tests the text readers and
 * what belongs to one backend alone. RegistryContract runs each of its tests once for each
 * Backend, on a new registry made in SetUp, so both must give the same answers. The HiveRegistry
 * tests look below the interface, at files, modes, damaged content, another user and writers in
 * several processes. Their hives lie inside a TempFolder, away from the folders of
 * default_registry_folders.
 */
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <gtest/gtest.h>
#include <thread>

#include "base/testing/temp_folder.h"
#include "platform/registry.h"
#include "platform/registry_fake.h"

namespace vt::platform {
namespace {

namespace fs = std::filesystem;

constexpr Hive HKCU = Hive::HKEY_CURRENT_USER;
constexpr Hive HKLM = Hive::HKEY_LOCAL_MACHINE;

// Takes ints so that letters and numbers can stand in one list; each is cut to a byte.
std::vector<uint8_t> bytes(std::initializer_list<int> list) {
  std::vector<uint8_t> out;
  for (int b : list) out.push_back(static_cast<uint8_t>(b));
  return out;
}

// Drops the value and keeps success or failure, so that queries fit the std::function<Status()> of
// a case table.
template <class T>
Status status_of(const Result<T>& result) {
  if (result) return ok();
  return result.error();
}

// The same contract for the hive files and the fake.
struct Backend {
  const char* name;
  // The folder is for backends that keep files; the fake ignores it.
  std::function<std::unique_ptr<Registry>(const std::string& folder)> make;
};

// googletest finds this by its name and the type's namespace, and prints "Hive" or "Fake" for the
// parameter instead of its raw bytes.
void PrintTo(const Backend& backend, std::ostream* out) { *out << backend.name; }

class RegistryContract : public ::testing::TestWithParam<Backend> {
 protected:
  void SetUp() override { registry = GetParam().make(folder.path().string()); }
  // Declared before registry, so it is destroyed after it and the folder outlives the registry
  // that works in it.
  vt::testing::TempFolder folder{"vt-registry"};
  std::unique_ptr<Registry> registry;
};

TEST_P(RegistryContract, ValuesRoundTripWithTheirExactBytes) {
  const char* key = "Software\\Varnotek\\Values";
  ASSERT_TRUE(registry->create_key(HKCU, key));
  struct Case {
    const char* name;
    RegValue value;
    std::vector<uint8_t> stored;
  };
  // Each case gives a value and the bytes it must hold. "Я" is U+042F, low byte first 2F 04, then
  // the two-byte NUL. The astral character is U+1F600: less 0x10000 it leaves 0xF600, whose upper
  // ten bits 0x3D give D83D and whose lower ten bits 0x200 give DE00, stored as 3D D8 00 DE. A
  // REG_MULTI_SZ ends each string with a NUL and the list with one more. The odd raw text must
  // come back with its odd length, and the empty name is the key's default value.
  const Case cases[] = {
      {"ascii", reg_sz("ab"), bytes({'a', 0, 'b', 0, 0, 0})},
      {"empty", reg_sz(""), bytes({0, 0})},
      {"cyrillic", reg_sz("Я"), bytes({0x2F, 0x04, 0, 0})},
      {"astral", reg_sz("\xF0\x9F\x98\x80"), bytes({0x3D, 0xD8, 0x00, 0xDE, 0, 0})},
      {"expand", reg_expand_sz("%A%"), bytes({'%', 0, 'A', 0, '%', 0, 0, 0})},
      {"multi", reg_multi_sz({"a", "b"}), bytes({'a', 0, 0, 0, 'b', 0, 0, 0, 0, 0})},
      {"dword", reg_dword(0x01020304), bytes({4, 3, 2, 1})},
      {"qword", reg_qword(0x0102030405060708ull), bytes({8, 7, 6, 5, 4, 3, 2, 1})},
      {"binary with zeros", reg_binary(bytes({0, 255, 0, 7})), bytes({0, 255, 0, 7})},
      {"odd raw text", RegValue{REG_SZ, bytes({'a', 0, 'b'})}, bytes({'a', 0, 'b'})},
      {"", reg_sz("default value"), reg_sz("default value").data},
  };
  // Checks the builder's bytes first, apart from the registry, so a failure tells which of the two
  // went wrong. All values are set before any is read back, so one that overwrote another would
  // show.
  for (const auto& c : cases) {
    EXPECT_EQ(c.value.data, c.stored) << c.name;
    ASSERT_TRUE(registry->set_value(HKCU, key, c.name, c.value)) << c.name;
  }
  for (const auto& c : cases) {
    auto read = registry->query_value(HKCU, key, c.name);
    ASSERT_TRUE(read) << c.name;
    EXPECT_EQ(*read, c.value) << c.name;
  }
  auto names = registry->list_values(HKCU, key);
  ASSERT_TRUE(names);
  ASSERT_EQ(names->size(), std::size(cases));
  // The names come back in the order of setting, not sorted: "ascii" first and the default value,
  // with its empty name, last.
  for (size_t i = 0; i < names->size(); ++i) EXPECT_EQ((*names)[i], cases[i].name);
}

TEST_P(RegistryContract, NamesCompareWithoutCaseAndKeepTheirFirstSpelling) {
  ASSERT_TRUE(registry->create_key(HKCU, "Software\\Classes\\*\\shell\\VarnotekCDN.Share"));
  // This path must run into the Software and Classes keys made just above. If it made a second
  // pair, the listing at the end could not show both "*" and "Ключ" under one key.
  ASSERT_TRUE(registry->create_key(HKCU, "SOFTWARE\\classes\\Ключ"));
  ASSERT_TRUE(registry->open_key(HKCU, "software\\CLASSES\\*\\Shell\\varnotekcdn.share"));
  ASSERT_TRUE(registry->open_key(HKCU, "Software\\Classes\\КЛЮЧ"));

  ASSERT_TRUE(registry->set_value(HKCU, "Software\\Classes\\Ключ", "MUIVerb", reg_sz("one")));
  // Replaces the value set as "MUIVerb": the data becomes "two", while the list below still shows
  // one name in its first spelling. The Cyrillic key checks that folding goes beyond ASCII.
  ASSERT_TRUE(registry->set_value(HKCU, "software\\classes\\ключ", "muiverb", reg_sz("two")));
  auto read = registry->query_value(HKCU, "SOFTWARE\\CLASSES\\КЛЮЧ", "MUIVERB");
  ASSERT_TRUE(read);
  EXPECT_EQ(*reg_text(*read), "two");
  EXPECT_EQ(*registry->list_values(HKCU, "Software\\Classes\\Ключ"),
            std::vector<std::string>{"MUIVerb"});
  EXPECT_EQ(*registry->list_subkeys(HKCU, "Software\\Classes"),
            (std::vector<std::string>{"*", "Ключ"}));
}

TEST_P(RegistryContract, MissingKeysAndValuesAndBadPathsFailWithWindowsCodes) {
  // With this key present, the cases on a missing value fail for the value and not for the key,
  // and the same path in the other hive shows that the hives are apart.
  ASSERT_TRUE(registry->create_key(HKCU, "Software\\Present"));
  struct Case {
    const char* what;
    std::function<Status()> call;
    long code;
  };
  // Absent names give ERROR_FILE_NOT_FOUND, malformed requests ERROR_INVALID_PARAMETER. After C++
  // escaping the doubled case is Software, two backslashes, X, so there is an empty name between
  // them; a leading backslash has the same effect at the start.
  const Case cases[] = {
      {"open missing key", [&] { return registry->open_key(HKCU, "Software\\Absent"); },
       ERROR_FILE_NOT_FOUND},
      {"query in missing key",
       [&] { return status_of(registry->query_value(HKCU, "Software\\Absent", "x")); },
       ERROR_FILE_NOT_FOUND},
      {"query missing value",
       [&] { return status_of(registry->query_value(HKCU, "Software\\Present", "x")); },
       ERROR_FILE_NOT_FOUND},
      {"set in missing key",
       [&] { return registry->set_value(HKCU, "Software\\Absent", "x", reg_dword(1)); },
       ERROR_FILE_NOT_FOUND},
      {"delete missing value",
       [&] { return registry->delete_value(HKCU, "Software\\Present", "x"); },
       ERROR_FILE_NOT_FOUND},
      {"delete missing tree", [&] { return registry->delete_tree(HKCU, "Software\\Absent"); },
       ERROR_FILE_NOT_FOUND},
      {"key of the other hive", [&] { return registry->open_key(HKLM, "Software\\Present"); },
       ERROR_FILE_NOT_FOUND},
      {"doubled backslash", [&] { return registry->create_key(HKCU, "Software\\\\X"); },
       ERROR_INVALID_PARAMETER},
      {"leading backslash", [&] { return registry->open_key(HKCU, "\\Software"); },
       ERROR_INVALID_PARAMETER},
      {"hive root", [&] { return registry->delete_tree(HKCU, ""); }, ERROR_INVALID_PARAMETER},
  };
  for (const auto& c : cases) {
    Status status = c.call();
    ASSERT_FALSE(status) << c.what;
    EXPECT_EQ(status.error().code, c.code) << c.what;
    EXPECT_FALSE(status.error().message.empty()) << c.what;
  }
  // The root cannot be deleted, as the last case shows, yet it opens even though nobody created
  // it.
  EXPECT_TRUE(registry->open_key(HKCU, ""));
}

TEST_P(RegistryContract, DeleteTreeRemovesTheKeyWithEverythingBelowAndNothingElse) {
  const char* thumb = "Software\\Classes\\SystemFileAssociations\\image\\shell\\VarnotekCDN.Thumb";
  // Three levels below thumb, so the deletion has to reach well past the direct subkeys.
  const std::string item = std::string(thumb) + "\\shell\\01\\command";
  ASSERT_TRUE(registry->create_key(HKCU, item));
  ASSERT_TRUE(registry->set_value(HKCU, item, "", reg_sz("\"/opt/vt\" --copy-thumb 320 \"%1\"")));
  ASSERT_TRUE(registry->set_value(HKCU, thumb, "MUIVerb", reg_sz("Ссылка")));
  const char* sibling = "Software\\Classes\\SystemFileAssociations\\image\\shell\\Other";
  ASSERT_TRUE(registry->create_key(HKCU, sibling));

  // The path is spelled in other letter case than at creation, so deleting must fold names as
  // opening does.
  ASSERT_TRUE(registry->delete_tree(HKCU, "software\\classes\\systemfileassociations\\IMAGE\\"
                                          "shell\\varnotekcdn.thumb"));
  EXPECT_EQ(registry->open_key(HKCU, thumb).error().code, ERROR_FILE_NOT_FOUND);
  EXPECT_EQ(registry->open_key(HKCU, item).error().code, ERROR_FILE_NOT_FOUND);
  EXPECT_TRUE(registry->open_key(HKCU, sibling));
  EXPECT_EQ(*registry->list_subkeys(HKCU, "Software\\Classes\\SystemFileAssociations\\image\\shell"),
            std::vector<std::string>{"Other"});
  // A key created again after its deletion starts empty.
  ASSERT_TRUE(registry->create_key(HKCU, thumb));
  // The MUIVerb set before the deletion must not come back with the key.
  EXPECT_TRUE(registry->list_values(HKCU, thumb)->empty());
}

TEST_P(RegistryContract, DeleteValueLeavesTheOthers) {
  const char* run = "Software\\Microsoft\\Windows\\CurrentVersion\\Run";
  ASSERT_TRUE(registry->create_key(HKCU, run));
  ASSERT_TRUE(registry->set_value(HKCU, run, "Varnotek CDN", reg_sz("x --autostart")));
  ASSERT_TRUE(registry->set_value(HKCU, run, "Other", reg_sz("y")));
  // Deletes by another spelling than the one stored; the neighbour "Other" has to stay.
  ASSERT_TRUE(registry->delete_value(HKCU, run, "VARNOTEK CDN"));
  EXPECT_EQ(*registry->list_values(HKCU, run), std::vector<std::string>{"Other"});
}

// The last lambda gives each run a readable ending, as in
// Backends/RegistryContract.DeleteValueLeavesTheOthers/Hive. Another backend joins the whole
// contract with one more entry here.
INSTANTIATE_TEST_SUITE_P(
    Backends, RegistryContract,
    ::testing::Values(
        Backend{"Hive",
                [](const std::string& folder) {
                  return open_hive_registry({folder + "/user", folder + "/machine"});
                }},
        Backend{"Fake", [](const std::string&) { return std::make_unique<FakeRegistry>(); }}),
    [](const ::testing::TestParamInfo<Backend>& param) { return std::string(param.param.name); });

TEST(RegText, ReadsTextValuesTheWayWindowsCallersDo) {
  struct Case {
    const char* what;
    RegValue value;
    std::optional<std::string> text;  // none: fails with ERROR_BAD_FILE_TYPE
  };
  // Texts are cut only at the end. Of the units '1', 0, 0, 0 the three NULs go and "1" is left,
  // while in 'a', 0, 'b', 0 only the last goes; that expected text needs its length of 3, as a
  // plain literal would stop at the inner NUL. The bytes 00 D8 make the unit D800, a high
  // surrogate, and 'x' is no partner for it, so it becomes U+FFFD, in UTF-8 EF BF BD.
  const Case cases[] = {
      {"plain", reg_sz("0.0.0.0"), "0.0.0.0"},
      {"several NULs", RegValue{REG_SZ, bytes({'1', 0, 0, 0, 0, 0, 0, 0})}, "1"},
      {"NUL inside stays", RegValue{REG_SZ, bytes({'a', 0, 0, 0, 'b', 0, 0, 0})},
       std::string("a\0b", 3)},
      {"only NULs", RegValue{REG_SZ, bytes({0, 0, 0, 0})}, ""},
      {"odd length loses its last byte", RegValue{REG_SZ, bytes({'a', 0, 'b'})}, "a"},
      {"lone surrogate", RegValue{REG_SZ, bytes({0x00, 0xD8, 'x', 0})}, "\xEF\xBF\xBDx"},
      {"expand not expanded", reg_expand_sz("%HOME%"), "%HOME%"},
      {"multi joined by line feeds", reg_multi_sz({"one", "two"}), "one\ntwo"},
      {"invalid UTF-8 stored as U+FFFD", reg_sz("a\xFF"), "a\xEF\xBF\xBD"},
      {"dword", reg_dword(7), std::nullopt},
      {"binary", reg_binary(bytes({'a', 0})), std::nullopt},
  };
  for (const auto& c : cases) {
    auto text = reg_text(c.value);
    if (!c.text) {
      ASSERT_FALSE(text) << c.what;
      EXPECT_EQ(text.error().code, ERROR_BAD_FILE_TYPE) << c.what;
      continue;
    }
    ASSERT_TRUE(text) << c.what;
    EXPECT_EQ(*text, *c.text) << c.what;
  }
  // Each byte of this number is above 0x7F, so one widened with its sign would spoil the result.
  EXPECT_EQ(*reg_dword_number(reg_dword(0xDEADBEEF)), 0xDEADBEEFu);
  EXPECT_EQ(reg_dword_number(reg_sz("1")).error().code, ERROR_BAD_FILE_TYPE);
}

TEST(HiveRegistry, ChangesLastAcrossInstancesAndLeaveOnlyTheHiveAndItsLock) {
  vt::testing::TempFolder folder{"vt-registry"};
  RegistryFolders folders{folder.path().string() + "/user", folder.path().string() + "/machine"};
  {
    // This registry is gone at the end of the block, so what the second one finds can only come
    // from the files.
    auto registry = open_hive_registry(folders);
    ASSERT_TRUE(registry->create_key(HKLM, "Software\\Machine"));
    ASSERT_TRUE(registry->set_value(HKLM, "Software\\Machine", "n", reg_qword(42)));
    ASSERT_TRUE(registry->create_key(HKCU, "Software\\User"));
  }
  auto again = open_hive_registry(folders);
  EXPECT_EQ(*again->query_value(HKLM, "software\\machine", "N"), reg_qword(42));
  EXPECT_TRUE(again->open_key(HKCU, "Software\\User"));
  // The key was made in the machine's hive and must not show up in the user's.
  EXPECT_FALSE(again->open_key(HKCU, "Software\\Machine"));

  std::vector<std::string> files;
  for (const auto& entry : fs::directory_iterator(folders.user)) {
    files.push_back(entry.path().filename().string());
  }
  // directory_iterator promises no order, so the names are sorted before the comparison. The exact
  // list also proves that no .tmp file stays behind.
  std::sort(files.begin(), files.end());
  EXPECT_EQ(files, (std::vector<std::string>{"HKEY_CURRENT_USER.hive", "HKEY_CURRENT_USER.lock"}));
  EXPECT_EQ(fs::status(folders.user).permissions() & fs::perms::all, fs::perms::owner_all);
}

// Every user reads the machine's hive, as on Windows; only the hive's owner writes it.
TEST(HiveRegistry, TheMachineHiveIsReadByEveryUserAndWrittenByItsOwnerOnly) {
  vt::testing::TempFolder folder{"vt-registry"};
  RegistryFolders folders{folder.path().string() + "/user", folder.path().string() + "/machine"};
  auto registry = open_hive_registry(folders);
  ASSERT_TRUE(registry->create_key(HKLM, "Software\\Varnotek"));
  ASSERT_TRUE(registry->set_value(HKLM, "Software\\Varnotek", "InstallLocation", reg_sz("/opt/x")));
  // Writes something to the user's hive, so that its file exists for the mode check below.
  ASSERT_TRUE(registry->create_key(HKCU, "Software"));
  auto mode = [](const std::string& file) { return fs::status(file).permissions() & fs::perms::all; };
  // Mode 0644, expected of the lock file too: another user has to open it for reading to take the
  // shared lock.
  const auto world_readable = fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read |
                              fs::perms::others_read;
  EXPECT_EQ(mode(folders.machine + "/HKEY_LOCAL_MACHINE.hive"), world_readable);
  EXPECT_EQ(mode(folders.machine + "/HKEY_LOCAL_MACHINE.lock"), world_readable);
  EXPECT_EQ(mode(folders.user + "/HKEY_CURRENT_USER.hive"), fs::perms::owner_read | fs::perms::owner_write);

  if (::geteuid() != 0) GTEST_SKIP() << "needs root to read as another user";
  // Lets the other user pass through the temporary folder to the machine's hive; without it the
  // child could not reach the file, whatever the file's own mode.
  fs::permissions(folder.path(), fs::perms::others_exec, fs::perm_options::add);
  pid_t child = ::fork();
  if (child == 0) {
    // The group goes first, since after giving up root's user id the process may no longer change
    // it. The child leaves by _exit throughout, so it runs no destructors and does not remove the
    // folder that the parent still uses.
    if (::setresgid(65534, 65534, 65534) != 0 || ::setresuid(65534, 65534, 65534) != 0) ::_exit(10);
    auto theirs = open_hive_registry(folders);
    auto value = theirs->query_value(HKLM, "software\\varnotek", "installlocation");
    if (!value || *value != reg_sz("/opt/x")) ::_exit(11);
    // This must fail: a writer opens the lock file for writing, which mode 0644 grants to its
    // owner only.
    if (theirs->set_value(HKLM, "Software\\Varnotek", "InstallLocation", reg_sz("/tmp"))) ::_exit(12);
    ::_exit(0);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  EXPECT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0) << "10: no other user, 11: not read, 12: written";
}

TEST(HiveRegistry, ReadsOfAnUnwrittenHiveFindNothingAndCreateNothing) {
  vt::testing::TempFolder folder{"vt-registry"};
  auto registry = open_hive_registry({folder.path().string() + "/user", folder.path().string() + "/machine"});
  // A hive without a file reads as an empty one: a named key is missing, yet the root can be
  // listed and has no subkeys.
  EXPECT_EQ(registry->open_key(HKLM, "Software").error().code, ERROR_FILE_NOT_FOUND);
  EXPECT_TRUE(registry->list_subkeys(HKCU, "")->empty());
  // A reader that made the folder or the lock file would leave traces for a mere look.
  EXPECT_FALSE(fs::exists(folder.path().string() + "/user"));
  EXPECT_FALSE(fs::exists(folder.path().string() + "/machine"));
}

TEST(HiveRegistry, ACorruptHiveIsReportedAndNeverOverwritten) {
  vt::testing::TempFolder folder{"vt-registry"};
  const std::string user = folder.path().string() + "/user";
  fs::create_directories(user);
  const std::string hive = user + "/HKEY_CURRENT_USER.hive";
  // Each text fails at another stage of load: no JSON at all, a root whose name is a number, a
  // value whose data is not hex, and valid JSON that is no object.
  for (const char* content : {"{not json", "{\"version\":1,\"root\":{\"name\":1}}",
                              "{\"version\":1,\"root\":{\"name\":\"\",\"values\":[{\"name\":\"a\","
                              "\"type\":1,\"data\":\"zz\"}],\"keys\":[]}}",
                              "[]"}) {
    // The stream is a temporary, closed at the end of this statement, so the content is in the
    // file before the registry reads it.
    std::ofstream(hive, std::ios::trunc) << content;
    auto registry = open_hive_registry({user, folder.path().string() + "/machine"});
    // Even opening the root fails, though it would succeed on an absent hive, so damage is not
    // mistaken for emptiness.
    EXPECT_EQ(registry->open_key(HKCU, "").error().code, ERROR_BADDB) << content;
    // The change stops after loading, before anything is stored, which is why the text read back
    // below is still the damaged one.
    EXPECT_EQ(registry->create_key(HKCU, "Software").error().code, ERROR_BADDB) << content;
    std::ifstream in(hive);
    std::string kept((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    EXPECT_EQ(kept, content);
  }
}

TEST(HiveRegistry, AHiveFolderThatCannotBeMadeFailsTheWriteOnly) {
  vt::testing::TempFolder folder{"vt-registry"};
  std::ofstream(folder.path().string() + "/plain-file") << "x";
  auto registry =
      open_hive_registry({folder.path().string() + "/plain-file/user", folder.path().string() + "/m"});
  // The hive's folder would lie below a plain file, so making it fails with an error other than
  // denied access, hence ERROR_CANTWRITE.
  Status created = registry->create_key(HKCU, "Software");
  ASSERT_FALSE(created);
  EXPECT_EQ(created.error().code, ERROR_CANTWRITE);
  // The same path that fails a write counts as a hive nobody wrote when read, so the key is merely
  // missing.
  EXPECT_EQ(registry->open_key(HKCU, "Software").error().code, ERROR_FILE_NOT_FOUND);
}

// Each writer adds its own values to one shared key, read-modify-write on the same hive file:
// without the lock some of the writers' values would be lost.
TEST(HiveRegistry, WritersInSeveralProcessesAndThreadsLoseNothing) {
  vt::testing::TempFolder folder{"vt-registry"};
  const RegistryFolders folders{folder.path().string() + "/user", folder.path().string() + "/machine"};
  constexpr int kProcesses = 4;
  constexpr int kThreads = 2;
  // Ten values per writer is plenty: with the lock taken out, the check failed on every run even
  // at five per writer, with all eight writers pinned to one processor. Every change rewrites the
  // whole hive, so the cost grows with the square of the count.
  constexpr int kValues = 10;
  // Runs once in each thread of each child, with a registry of its own, so the writers share
  // nothing but the files.
  auto write_values = [&](const std::string& writer) {
    auto registry = open_hive_registry(folders);
    for (int i = 0; i < kValues; ++i) {
      // Makes Software\Shared on the way, which set_value needs to exist. Later rounds find the
      // key there already.
      std::string key = "Software\\Shared\\" + writer;
      if (!registry->create_key(HKCU, key)) return false;
      if (!registry->set_value(HKCU, "Software\\Shared", writer + "-" + std::to_string(i),
                               reg_dword(static_cast<uint32_t>(i)))) {
        return false;
      }
    }
    return true;
  };
  std::vector<pid_t> children;
  for (int p = 0; p < kProcesses; ++p) {
    pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    // The child starts its threads only after the fork and reports by exit code, since a failed
    // check made here would not reach the parent's test result.
    if (pid == 0) {
      bool good = true;
      std::vector<std::thread> threads;
      // char and not bool: std::vector<bool> packs its elements into shared bytes, and two threads
      // setting neighbours would race.
      std::vector<char> results(kThreads, 0);
      for (int t = 0; t < kThreads; ++t) {
        // t is captured by value, because the loop goes on changing it while the thread runs.
        threads.emplace_back([&, t] {
          results[t] = write_values("p" + std::to_string(p) + "t" + std::to_string(t));
        });
      }
      for (auto& thread : threads) thread.join();
      for (char r : results) good = good && r;
      ::_exit(good ? 0 : 1);
    }
    children.push_back(pid);
  }
  // All the children must have ended before the count, or values still to be written would look
  // lost.
  for (pid_t pid : children) {
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  }
  auto registry = open_hive_registry(folders);
  auto values = registry->list_values(HKCU, "Software\\Shared");
  ASSERT_TRUE(values);
  // 4 processes with 2 threads and 10 values each make 80 values, and each of the 8 writers also
  // leaves one subkey.
  EXPECT_EQ(values->size(), static_cast<size_t>(kProcesses * kThreads * kValues));
  EXPECT_EQ(registry->list_subkeys(HKCU, "Software\\Shared")->size(),
            static_cast<size_t>(kProcesses * kThreads));
  // The last value of the last writer is "p3t1-9" and holds 9.
  const std::string last = "p3t1-" + std::to_string(kValues - 1);
  EXPECT_EQ(*reg_dword_number(*registry->query_value(HKCU, "Software\\Shared", last)),
            static_cast<uint32_t>(kValues - 1));
}

TEST(FakeRegistry, LogsCallsAndFailsWhereTold) {
  FakeRegistry registry;
  // Applies to set_value on paths containing VarnotekCDN.Share, so creating that key still works,
  // and so does setting a value under CopyLink.
  registry.fail_on({"set_value", "VarnotekCDN.Share", ERROR_ACCESS_DENIED});
  ASSERT_TRUE(registry.create_key(HKCU, "Software\\Classes\\*\\shell\\VarnotekCDN.Share"));
  ASSERT_TRUE(registry.create_key(HKCU, "Software\\Classes\\*\\shell\\VarnotekCDN.CopyLink"));
  Status refused =
      registry.set_value(HKCU, "Software\\Classes\\*\\shell\\VarnotekCDN.Share", "MUIVerb", reg_sz("x"));
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().code, ERROR_ACCESS_DENIED);
  EXPECT_TRUE(registry.set_value(HKCU, "Software\\Classes\\*\\shell\\VarnotekCDN.CopyLink",
                                 "MUIVerb", reg_sz("x")));
  // The refused call never reached the tree: the key is there, but the value is not.
  EXPECT_EQ(registry.query_value(HKCU, "Software\\Classes\\*\\shell\\VarnotekCDN.Share", "MUIVerb")
                .error().code, ERROR_FILE_NOT_FOUND);
  auto calls = registry.calls();
  // Two create_key, two set_value and one query_value. The refused call is in the log as well,
  // third in line and so at index 2.
  ASSERT_EQ(calls.size(), 5u);
  EXPECT_EQ(calls[2], "set_value HKCU Software\\Classes\\*\\shell\\VarnotekCDN.Share|MUIVerb");
}

}  // namespace
}  // namespace vt::platform
