#include "webshell/opener.h"

#include <glib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <thread>

#include "webshell/opener_fake.h"

namespace vt::webshell {
namespace {

namespace fs = std::filesystem;

struct TempFolder {
  TempFolder() {
    std::string pattern = (fs::temp_directory_path() / "vt-opener-XXXXXX").string();
    path = ::mkdtemp(pattern.data());
  }
  ~TempFolder() {
    std::error_code ignored;
    fs::remove_all(path, ignored);
  }
  std::string path;
};

std::string path_of_uri(const std::string& uri) {
  gchar* name = g_filename_from_uri(uri.c_str(), nullptr, nullptr);
  std::string path = name ? name : "(not a file URI: " + uri + ")";
  g_free(name);
  return path;
}

class XdgOpenerTest : public testing::Test {
 protected:
  void SetUp() override {
    ::unsetenv("DBUS_SESSION_BUS_ADDRESS");  // reveal without a file manager on the bus
    odd_folder = folder.path + "/My \"Files\"; rm -rf ~";
    fs::create_directories(odd_folder);
    odd_file = odd_folder + "/--help 'report'.pdf";
    std::ofstream(odd_file) << "x";
  }
  TempFolder folder;
  std::string odd_folder;
  std::string odd_file;
  RecordingLauncher launcher;
  std::unique_ptr<Opener> opener = make_xdg_opener(launcher, "xdg-open");
};

TEST_F(XdgOpenerTest, EachRequestStartsTheOpenerWithOneUnambiguousArgument) {
  ASSERT_TRUE(opener->open_url("https://cdn.example.test/a b?x=1&y=\"2\""));
  ASSERT_TRUE(opener->open_path(odd_file));
  ASSERT_TRUE(opener->explore_folder(odd_folder));
  ASSERT_TRUE(opener->reveal_file(odd_file));
  auto started = launcher.started();
  ASSERT_EQ(started.size(), 4u);
  for (const auto& argv : started) {
    ASSERT_EQ(argv.size(), 2u);
    EXPECT_EQ(argv[0], "xdg-open");
  }
  EXPECT_EQ(started[0][1], "https://cdn.example.test/a b?x=1&y=\"2\"");
  // Paths travel as file: URIs, so "--help…" can never be taken for an option.
  EXPECT_EQ(started[1][1].rfind("file:///", 0), 0u);
  EXPECT_EQ(path_of_uri(started[1][1]), odd_file);
  EXPECT_EQ(path_of_uri(started[2][1]), odd_folder);
  EXPECT_EQ(path_of_uri(started[3][1]), odd_folder);
}

TEST_F(XdgOpenerTest, RefusesWhatCannotBeOpenedWithWindowsCodes) {
  struct Case {
    const char* what;
    std::function<Status()> call;
    long code;
  };
  const Case cases[] = {
      {"missing file", [&] { return opener->open_path(folder.path + "/absent.txt"); }, 2},
      {"missing parent", [&] { return opener->open_path(folder.path + "/no/such.txt"); }, 3},
      {"empty path", [&] { return opener->open_path(""); }, 2},
      {"explore a file", [&] { return opener->explore_folder(odd_file); }, 267},
      {"explore missing", [&] { return opener->explore_folder(folder.path + "/absent"); }, 2},
      {"reveal missing", [&] { return opener->reveal_file(folder.path + "/absent"); }, 2},
      {"address without scheme", [&] { return opener->open_url("-e evil"); }, 87},
  };
  for (const auto& c : cases) {
    Status status = c.call();
    ASSERT_FALSE(status) << c.what;
    EXPECT_EQ(status.error().code, c.code) << c.what;
  }
  EXPECT_TRUE(launcher.started().empty());

  launcher.fail_with(fail("no program", FailureKind::NotFound, 2));
  Status failed = opener->open_url("https://x.test/");
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().code, 2);
}

TEST(ShellOpen, ExploresExistingFoldersAndOpensEverythingElse) {
  TempFolder folder;
  const std::string file = folder.path + "/file.txt";
  std::ofstream(file) << "x";
  struct Case {
    std::string target;
    std::string call;
  };
  const Case cases[] = {
      {folder.path, "explore_folder " + folder.path},
      {"https://cdn.test/d/a.png", "open_url https://cdn.test/d/a.png"},
      {"mailto:a@b.test", "open_url mailto:a@b.test"},
      {file, "open_path " + file},
      {folder.path + "/absent", "open_path " + folder.path + "/absent"},
  };
  for (const auto& c : cases) {
    FakeOpener opener;
    ASSERT_TRUE(shell_open(opener, c.target)) << c.target;
    EXPECT_EQ(opener.calls(), std::vector<std::string>{c.call});
  }
  FakeOpener refusing;
  refusing.fail("explore_folder", fail("denied", FailureKind::Refused, 5));
  Status status = shell_open(refusing, folder.path);
  ASSERT_FALSE(status);
  EXPECT_EQ(status.error().code, 5);
}

TEST(LooksLikeAddress, TellsSchemesFromPaths) {
  const std::pair<const char*, bool> cases[] = {
      {"https://x", true}, {"mailto:a@b", true}, {"web+app:x", true}, {"tel:+1", true},
      {"/home/a:b", false}, {"C:\\x", false}, {"relative/file", false}, {"1http://x", false},
      {"", false}, {"-e:x", false},
  };
  for (const auto& [text, expected] : cases) EXPECT_EQ(looks_like_address(text), expected) << text;
}

// The real start: a stand-in opener program records the argument vector it was given.
TEST(XdgOpenerEndToEnd, ThePathArrivesAsOneArgument) {
  ::unsetenv("DBUS_SESSION_BUS_ADDRESS");
  TempFolder folder;
  const std::string recorder = folder.path + "/fake-xdg-open";
  std::ofstream(recorder) << "#!/bin/sh\n"
                             "for a in \"$@\"; do printf '%s\\0' \"$a\"; done > '"
                          << folder.path << "/args.tmp'\nmv '" << folder.path << "/args.tmp' '"
                          << folder.path << "/args'\n";
  ::chmod(recorder.c_str(), 0755);
  const std::string target = folder.path + "/a file with \"quotes\"; and semicolons.txt";
  std::ofstream(target) << "x";

  auto opener = make_xdg_opener(platform::system_launcher(), recorder);
  ASSERT_TRUE(opener->open_path(target));
  const std::string record = folder.path + "/args";
  for (int i = 0; i < 500 && !fs::exists(record); ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  std::ifstream in(record, std::ios::binary);
  std::string all((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  ASSERT_FALSE(all.empty());
  ASSERT_EQ(all.back(), '\0');
  all.pop_back();
  EXPECT_EQ(all.find('\0'), std::string::npos) << "more than one argument";
  EXPECT_EQ(path_of_uri(all), target);
}

}  // namespace
}  // namespace vt::webshell
