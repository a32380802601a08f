/*
 * Checks the claim, the handover and the ending of a running instance with real processes, sockets
 * and folder modes. In most handover tests the test process is the first instance and run_probe
 * starts a separate program as the second launch, whose exit code tells how its claim went. What
 * the listener thread receives is collected in an Inbox, on which the test thread waits. For the
 * ending tests the roles change: FirstInstance forks a child that holds the claim, and the test
 * process ends it.
 */
#include "webshell/single_instance.h"

#include <spawn.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <csignal>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <cstring>
#include <fstream>
#include <mutex>
#include <optional>

#include "base/testing/temp_folder.h"

extern char** environ;

namespace vt::webshell {
namespace {

using vt::testing::TempFolder;

constexpr char kId[] = "com.varnotek.cdn.desktop";

// Filled on the listener's thread and read by the test. The callback keeps a pointer to this
// object, so declare the Inbox before the claim: the listener is then destroyed, and its thread
// joined, first.
struct Inbox {
  std::mutex mutex;
  std::condition_variable arrived;
  std::vector<ForwardedLaunch> launches;

  std::function<void(ForwardedLaunch)> callback() {
    return [this](ForwardedLaunch launch) {
      std::lock_guard lock(mutex);
      launches.push_back(std::move(launch));
      arrived.notify_all();
    };
  }
  // Needed even after the probe has exited with 0, because the listener answers before it calls
  // the callback. Gives false after 10 seconds.
  bool wait_for(size_t count) {
    std::unique_lock lock(mutex);
    return arrived.wait_for(lock, std::chrono::seconds(10), [&] { return launches.size() >= count; });
  }
};

// Returns the probe's exit code: 0 when its launch was handed over, 1 when the claim failed, 3
// when it became the first itself. -1 means it could not be started or was ended by a signal.
int run_probe(const std::filesystem::path& runtime, const std::vector<std::string>& args) {
  std::vector<std::string> argv_text = {VT_INSTANCE_PROBE, kId, runtime.string()};
  argv_text.insert(argv_text.end(), args.begin(), args.end());
  std::vector<char*> argv;
  // Pointers are taken only after argv_text is complete, since a later insert could move the
  // strings.
  for (auto& a : argv_text) argv.push_back(a.data());
  argv.push_back(nullptr);
  pid_t pid = 0;
  if (posix_spawn(&pid, VT_INSTANCE_PROBE, nullptr, nullptr, argv.data(), environ) != 0) return -1;
  int status = 0;
  if (waitpid(pid, &status, 0) != pid || !WIFEXITED(status)) return -1;
  return WEXITSTATUS(status);
}

TEST(SingleInstance, SecondLaunchHandsOverArgumentsAndWorkingFolderThenExitsZero) {
  TempFolder runtime{"vt-webshell"};
  Inbox inbox;
  auto first = claim_single_instance(kId, runtime.path(), {{"vtcdn-desktop"}, "/"}, inbox.callback());
  ASSERT_TRUE(first) << first.error().message;
  ASSERT_FALSE(first->forwarded);
  ASSERT_TRUE(first->primary);

  // Arguments with spaces, non-ASCII text, an empty one and one that looks like a switch.
  const std::vector<std::string> args = {"--share", "/home/u/Мои файлы/a b.txt", "", "--autostart"};
  EXPECT_EQ(run_probe(runtime.path(), args), 0);
  ASSERT_TRUE(inbox.wait_for(1));
  std::vector<char> cwd(4096);
  ASSERT_NE(::getcwd(cwd.data(), cwd.size()), nullptr);
  const ForwardedLaunch& got = inbox.launches[0];
  // The probe sends its whole argv, so its own path, the identifier and the runtime folder come
  // before the 4 arguments: 7 in all.
  ASSERT_EQ(got.args.size(), args.size() + 3);
  EXPECT_EQ(got.args[0], VT_INSTANCE_PROBE);
  EXPECT_EQ(std::vector<std::string>(got.args.begin() + 3, got.args.end()), args);
  // The probe inherits the working folder of the test process, so both must name the same one.
  EXPECT_EQ(got.cwd, cwd.data());

  // The folder and the socket are the user's alone.
  struct stat info {};
  ASSERT_EQ(::stat((runtime.path() / kId).c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0700u);
  ASSERT_EQ(::stat((runtime.path() / kId / "instance.sock").c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0077, 0u);
}

TEST(SingleInstance, ALeftOverSocketFileDoesNotBlockANewFirstInstance) {
  TempFolder runtime{"vt-webshell"};
  ASSERT_EQ(::mkdir((runtime.path() / kId).c_str(), 0700), 0);
  // An ordinary file at the socket's path would make bind fail if the claim did not remove it
  // first. Nobody holds the lock, so the claim goes ahead.
  std::ofstream(runtime.path() / kId / "instance.sock") << "stale";
  Inbox inbox;
  auto first = claim_single_instance(kId, runtime.path(), {}, inbox.callback());
  ASSERT_TRUE(first) << first.error().message;
  EXPECT_FALSE(first->forwarded);
  EXPECT_EQ(run_probe(runtime.path(), {"x"}), 0);
  EXPECT_TRUE(inbox.wait_for(1));

  // Once the first copy is gone the next launch becomes the first itself.
  first->primary.reset();
  // 3 is the probe's code for having become the first. It can only get there because reset also
  // released the lock.
  EXPECT_EQ(run_probe(runtime.path(), {"y"}), 3);
}

TEST(SingleInstance, FoldersOthersCanEnterAreRefused) {
  TempFolder runtime{"vt-webshell"};
  ASSERT_EQ(::chmod(runtime.path().c_str(), 0777), 0);
  auto claim = claim_single_instance(kId, runtime.path(), {}, nullptr);
  ASSERT_FALSE(claim);
  EXPECT_EQ(claim.error().kind, FailureKind::Unavailable);

  // Here the outer folder is left as made and only the identifier's folder is open to others,
  // which shows that both levels are checked.
  TempFolder other{"vt-webshell"};
  ASSERT_EQ(::mkdir((other.path() / kId).c_str(), 0755), 0);
  EXPECT_FALSE(claim_single_instance(kId, other.path(), {}, nullptr));

  // Refused for its slash and leading dot before any folder is touched.
  EXPECT_FALSE(claim_single_instance("../escape", other.path(), {}, nullptr));
}

// Sets an environment variable for one scope (unset when `value` is null).
class ScopedEnv {
 public:
  ScopedEnv(const char* name, const char* value) : name_(name) {
    // The value is copied, because the setenv or unsetenv that follows may invalidate the pointer
    // from getenv.
    if (const char* old = std::getenv(name)) old_ = old;
    if (value) ::setenv(name, value, 1);
    else ::unsetenv(name);
  }
  ~ScopedEnv() {
    // A variable that was not set before is removed again rather than left empty.
    if (old_) ::setenv(name_.c_str(), old_->c_str(), 1);
    else ::unsetenv(name_.c_str());
  }

 private:
  std::string name_;
  std::optional<std::string> old_;
};

TEST(SingleInstance, WithoutARuntimeFolderItLivesInTheUsersOwnHome) {
  TempFolder home{"vt-webshell"};
  ScopedEnv no_runtime("XDG_RUNTIME_DIR", nullptr);
  ScopedEnv own_home("HOME", home.path().c_str());

  const auto runtime = default_runtime_dir();
  EXPECT_EQ(runtime.parent_path(), home.path() / ".cache");
  EXPECT_EQ(runtime.filename().string().rfind("vt-runtime-", 0), 0u) << runtime;

  // Nothing of it exists yet: the first launch makes it, for this user alone.
  Inbox inbox;
  auto first = claim_single_instance(kId, runtime, {{"vtcdn-desktop"}, "/"}, inbox.callback());
  ASSERT_TRUE(first) << first.error().message;
  ASSERT_TRUE(first->primary);
  // .cache is on the list because the claim has to create it on the way, with the same private
  // mode.
  for (const auto& folder : {home.path() / ".cache", runtime, runtime / kId}) {
    struct stat info {};
    ASSERT_EQ(::stat(folder.c_str(), &info), 0) << folder;
    EXPECT_EQ(info.st_mode & 0777, 0700u) << folder;
    EXPECT_EQ(info.st_uid, ::geteuid()) << folder;
  }
  EXPECT_EQ(run_probe(runtime, {"again"}), 0);
  ASSERT_TRUE(inbox.wait_for(1));
  EXPECT_EQ(inbox.launches[0].args.back(), "again");

  // Made while the variable is unset, and destroyed before no_runtime, so the original value is
  // what remains at the end. The path need not exist, as default_runtime_dir only returns it.
  ScopedEnv set_runtime("XDG_RUNTIME_DIR", "/run/user/4242");
  EXPECT_EQ(default_runtime_dir(), "/run/user/4242");
}

TEST(SingleInstance, PeerOfAnotherUserIsNotHeard) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to act as another user";
  TempFolder runtime{"vt-webshell"};
  Inbox inbox;
  auto first = claim_single_instance(kId, runtime.path(), {}, inbox.callback());
  ASSERT_TRUE(first);
  // Open the way to the socket so that only the peer check stands between.
  const auto folder = runtime.path() / kId;
  const auto socket_path = folder / "instance.sock";
  // Done after the claim, which would refuse folders with these modes. 0711 lets others pass
  // through a folder without listing it, and connecting to a socket needs write permission on its
  // file.
  ASSERT_EQ(::chmod(runtime.path().c_str(), 0711), 0);
  ASSERT_EQ(::chmod(folder.c_str(), 0711), 0);
  ASSERT_EQ(::chmod(socket_path.c_str(), 0777), 0);

  // A well-formed frame with no arguments and an empty folder.
  const std::string frame("VTS1\0\0\0\0\0\0\0\0", 12);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  std::strncpy(address.sun_path, socket_path.c_str(), sizeof address.sun_path - 1);
  pid_t child = ::fork();
  // The child leaves only through _exit, so it does not run the destructors of the test's objects,
  // which would remove the parent's socket file. Codes 10 and 11 mean the setup failed, 13 that an
  // answer came, and 0 that none did.
  if (child == 0) {
    if (::setuid(65534) != 0) ::_exit(10);
    int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) ::_exit(11);
    // The listener may hang up before the frame is even sent; either way no answer comes.
    if (::send(fd, frame.data(), frame.size(), MSG_NOSIGNAL) < 0) ::_exit(0);
    char ack = 0;
    ::_exit(::read(fd, &ack, 1) == 1 ? 13 : 0);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);

  // The same user is still heard afterwards.
  ASSERT_EQ(::chmod(runtime.path().c_str(), 0700), 0);
  // The probe makes a claim of its own, and that insists on private folders, so the modes must be
  // back before it runs.
  ASSERT_EQ(::chmod(folder.c_str(), 0700), 0);
  EXPECT_EQ(run_probe(runtime.path(), {"z"}), 0);
  ASSERT_TRUE(inbox.wait_for(1));
  // Connections are handled in order on one thread, so the other user's frame had been dealt with
  // before "z" arrived; a count of 1 shows it was dropped.
  EXPECT_EQ(inbox.launches.size(), 1u);
  EXPECT_EQ(inbox.launches[0].args.back(), "z");
}

// A first instance in a child process: it holds the socket until a signal ends it (or, when it
// ignores SIGTERM, until the test kills it).
struct FirstInstance {
  // Above 0 while there is a child to reap. end_signal sets it back to -1, so the destructor does
  // not signal an id that may belong to another process by then.
  pid_t pid = -1;
  FirstInstance(const std::filesystem::path& runtime, bool ignore_term) {
    // The constructor blocks on this pipe until the child reports its claim, so a test that goes
    // on with a valid pid finds a listening socket.
    int ready[2];
    if (::pipe(ready) != 0) return;
    pid = ::fork();
    if (pid == 0) {
      ::close(ready[0]);
      // Set before the claim is reported, so no SIGTERM from the test can come too early to be
      // ignored.
      if (ignore_term) ::signal(SIGTERM, SIG_IGN);
      auto claim = claim_single_instance(kId, runtime, {{"first"}, "/"}, nullptr);
      char byte = claim && claim->primary ? 'y' : 'n';
      (void)!::write(ready[1], &byte, 1);
      // Keeps the child out of the test code after the fork; only a signal ends it.
      for (;;) ::pause();
    }
    ::close(ready[1]);
    char byte = 0;
    if (::read(ready[0], &byte, 1) != 1 || byte != 'y') pid = -1;
    ::close(ready[0]);
  }
  // How it ended: the signal that ended it, or 0.
  int end_signal() {
    int status = 0;
    // Reaps the child, so this gives the signal only once and blocks if the child is still
    // running.
    if (::waitpid(pid, &status, 0) != pid) return -1;
    pid = -1;
    return WIFSIGNALED(status) ? WTERMSIG(status) : 0;
  }
  ~FirstInstance() {
    if (pid > 0) {
      ::kill(pid, SIGKILL);
      ::waitpid(pid, nullptr, 0);
    }
  }
};

TEST(EndRunningInstance, TheFirstInstanceGetsSigtermAndIsWaitedFor) {
  TempFolder runtime;
  // value_or(true) makes an error fail the check as well; only a result that really holds false
  // passes.
  EXPECT_EQ(end_running_instance(kId, runtime.path(), std::chrono::seconds(5)).value_or(true), false) << "none runs";

  FirstInstance first(runtime.path(), false);
  ASSERT_GT(first.pid, 0);
  auto ended = end_running_instance(kId, runtime.path(), std::chrono::seconds(30));
  ASSERT_TRUE(ended) << ended.error().message;
  EXPECT_TRUE(*ended);
  // The child is still unreaped when end_running_instance returns, since its wait needs only the
  // exit. Reaping it here shows which signal ended it.
  EXPECT_EQ(first.end_signal(), SIGTERM);
}

TEST(EndRunningInstance, OneThatStaysIsAFailure) {
  TempFolder runtime;
  FirstInstance first(runtime.path(), true);
  ASSERT_GT(first.pid, 0);
  // The child ignores SIGTERM, so the 50 ms run out and an error comes back. The destructor then
  // ends it with SIGKILL, which cannot be ignored.
  EXPECT_FALSE(end_running_instance(kId, runtime.path(), std::chrono::milliseconds(50)));
  // Signal 0 delivers nothing and only checks that the process exists.
  EXPECT_EQ(::kill(first.pid, 0), 0) << "still running";
}

}  // namespace
}  // namespace vt::webshell
