/*
 * Runs real copies of system programs from temporary folders, then checks which of them the search
 * lists and which signal ended each. The polling uses a fake clock and sleeper, so its seconds
 * pass at once, while the wait after a SIGTERM takes real time. Each `Copy` owns one child and
 * reaps it, at the latest in its destructor.
 */
#include "setup/running_copies/running_copies.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <thread>

#include "base/fake_clock.h"
#include "base/testing/temp_folder.h"

namespace vt::setup {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// A real child running a copy of a system program placed where the test wants it.
struct Copy {
  pid_t pid = -1;
  Copy(const fs::path& program, const fs::path& from, std::vector<std::string> args) {
    fs::create_directories(program.parent_path());
    fs::copy_file(from, program, fs::copy_options::overwrite_existing);
    pid = ::fork();
    if (pid == 0) {
      std::vector<char*> argv{const_cast<char*>(program.c_str())};
      for (auto& a : args) argv.push_back(a.data());
      argv.push_back(nullptr);
      ::execv(program.c_str(), argv.data());
      ::_exit(120);
    }
    // Until the exec is done /proc shows the test program itself.
    for (int i = 0; i < 500; ++i) {
      std::error_code error;
      // A failed read gives an empty path, which matches no program name, so the loop looks again.
      // It gives up after 500 looks.
      if (fs::read_symlink("/proc/" + std::to_string(pid) + "/exe", error).filename() == program.filename()) break;
      std::this_thread::sleep_for(2ms);
    }
  }
  // SIGKILL can't be caught or ignored, so the waitpid that follows does not hang on a child that
  // ignores SIGTERM.
  ~Copy() { end(SIGKILL); }
  // The signal that ended it, once it has ended (0 for an exit).
  int end(int signal) {
    // Once reaped, `pid` is -1, and kill() with -1 would signal every process this user may
    // signal.
    if (pid <= 0) return last;
    ::kill(pid, signal);
    return reap();
  }
  int reap() {
    int status = 0;
    if (pid > 0 && ::waitpid(pid, &status, 0) == pid) last = WIFSIGNALED(status) ? WTERMSIG(status) : 0;
    pid = -1;
    return last;
  }
  int last = 0;
};

// The order in which /proc lists processes is not promised, so lists are sorted before they are
// compared.
std::vector<pid_t> sorted(std::vector<pid_t> pids) {
  std::sort(pids.begin(), pids.end());
  return pids;
}

TEST(RunningCopies, FindsCopiesInTheFolderAndBelowByWholeComponents) {
  testing::TempFolder temp;
  const fs::path folder = temp.path() / "Varnotek CDN";
  Copy client(folder / "vtcdn-desktop", "/bin/sleep", {"30"});
  Copy deeper(folder / "bin" / "helper", "/bin/sleep", {"30"});
  Copy sibling(temp.path() / "Varnotek CDN 2" / "vtcdn-desktop", "/bin/sleep", {"30"});
  // On a file system that tells letter case apart this is a different folder, so its copy must
  // stay out of the list.
  Copy other_case(temp.path() / "varnotek cdn" / "vtcdn-desktop", "/bin/sleep", {"30"});
  Copy replaced(folder / "old", "/bin/sleep", {"30"});
  fs::copy_file("/bin/sleep", folder / "new");
  fs::rename(folder / "new", folder / "old");  // the running copy's file is now " (deleted)"

  const std::vector<pid_t> expected = sorted({client.pid, deeper.pid, replaced.pid});
  EXPECT_EQ(sorted(find_running_instances(folder)), expected);
  // The trailing slash adds an empty last component, which must not change the result.
  EXPECT_EQ(sorted(find_running_instances(folder.string() + "/")), expected);
  fs::create_directory_symlink(folder, temp.path() / "link");
  EXPECT_EQ(sorted(find_running_instances(temp.path() / "link")), expected);

  for (const fs::path& everything : {fs::path(), fs::path("/"), fs::path("Varnotek CDN"), fs::path("//")}) {
    EXPECT_TRUE(find_running_instances(everything).empty()) << everything;
  }
  // This folder certainly holds a running program, the test itself, which makes it a real check
  // that the caller is left out.
  auto own = find_running_instances(fs::read_symlink("/proc/self/exe").parent_path());
  EXPECT_EQ(std::count(own.begin(), own.end(), ::getpid()), 0);
}

TEST(RunningCopies, StopWaitsAboutSixSecondsThenEndsEachCopyAskingFirst) {
  testing::TempFolder temp;
  const fs::path folder = temp.path() / "Varnotek CDN";
  Copy polite(folder / "vtcdn-desktop", "/bin/sleep", {"30"});
  // The shell ignores SIGTERM and loops for good, so only the SIGKILL after `end_wait` ends it.
  Copy stubborn(folder / "bin" / "vtcdn-desktop", "/bin/sh", {"-c", "trap '' TERM; while :; do sleep 0.05; done"});
  Copy outside(temp.path() / "Varnotek CDN 2" / "vtcdn-desktop", "/bin/sleep", {"30"});

  FakeClock clock;
  FakeSleeper sleeper(clock);
  // `end_wait` is shortened because it passes in real time. The look after 29 sleeps comes at 5.8
  // s and still counts as 5 seconds; the one after 30 comes at 6.0 s and ends the wait.
  stop_running_instances(folder, clock, sleeper, {.end_wait = 300ms});
  // Looks every 200 ms until one comes more than 5 whole seconds after the start.
  EXPECT_EQ(sleeper.sleeps().size(), 30u);
  // The ended children stay zombies until this process reaps them, so the signal that ended each
  // can still be read here.
  EXPECT_EQ(polite.reap(), SIGTERM);
  EXPECT_EQ(stubborn.reap(), SIGKILL);
  EXPECT_TRUE(find_running_instances(temp.path() / "Varnotek CDN 2") == std::vector<pid_t>{outside.pid});
}

TEST(RunningCopies, ACopyThatEndsDuringTheWaitIsNeverEnded) {
  testing::TempFolder temp;
  Copy leaving(temp.path() / "Varnotek CDN" / "vtcdn-desktop", "/bin/sleep", {"30"});
  FakeClock clock;
  FakeSleeper sleeper(clock);
  // The child is ended and reaped inside the first sleep, so the second look finds nothing.
  sleeper.on_sleep = [&](auto) { leaving.end(SIGUSR1); };  // as if it ended by itself
  stop_running_instances(temp.path() / "Varnotek CDN", clock, sleeper);
  EXPECT_EQ(sleeper.sleeps().size(), 1u);
  // Stopping sends only SIGTERM and SIGKILL, so SIGUSR1 here shows that the test's own signal
  // ended the copy.
  EXPECT_EQ(leaving.last, SIGUSR1);

  FakeSleeper idle(clock);
  // No process runs from a missing folder, so the first look ends the wait without a sleep.
  stop_running_instances(temp.path() / "nothing here", clock, idle);
  EXPECT_TRUE(idle.sleeps().empty());
}

}  // namespace
}  // namespace vt::setup
