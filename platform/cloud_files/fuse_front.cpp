// Mounting and unmounting the sync folder's FUSE front, with a watchdog process that unmounts
// and puts the tree back should this process end without doing it.
#include "platform/cloud_files/fuse_front.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <mutex>
#include <optional>
#include <set>
#include <thread>

#include "platform/cloud_files/cf_errors.h"
#include "platform/cloud_files/fuse_operations.h"

extern char** environ;

namespace vt::platform {
namespace {

// How long an unmount waits for the loop after each step (the lazy unmount, then the cut
// connection), and how long a fresh mount may take to answer its first request.
constexpr auto kLoopEndBound = std::chrono::seconds(3);
constexpr auto kFirstAnswerBound = std::chrono::seconds(10);
// Every call that waits for the provider holds a thread; the others must still be served.
constexpr int kMaxLoopThreads = 64;
// How far the kernel reads ahead on the mount. One read request carries at most
// fuse_front::kMaxReadBytes (past 512 KiB a reply no longer goes through libfuse's pipe in one
// splice and falls back to a copy), so a window of four requests keeps four loop threads
// copying at once while the program copies what came before.
constexpr int kReadAheadKib = 2048;

Failure errno_failure(int error) { return win32_failure(win32_from_errno(error)); }

std::string hex_name(const std::string& text) {
  std::uint64_t hash = 1469598103934665603ull;
  for (unsigned char c : text) {
    hash ^= c;
    hash *= 1099511628211ull;
  }
  char name[32];
  std::snprintf(name, sizeof name, "%016llx", static_cast<unsigned long long>(hash));
  return name;
}

bool on_path(const char* program) {
  const char* path = std::getenv("PATH");
  std::string folders = path ? path : "/usr/bin:/bin";
  std::size_t start = 0;
  while (start <= folders.size()) {
    const std::size_t end = std::min(folders.find(':', start), folders.size());
    const std::string candidate = folders.substr(start, end - start) + "/" + program;
    if (::access(candidate.c_str(), X_OK) == 0) return true;
    start = end + 1;
  }
  return false;
}

// Runs a program with an argument vector and waits for it, at most `bound`.
int run_bounded(std::vector<std::string> argv, std::chrono::milliseconds bound) {
  std::vector<char*> args;
  for (auto& arg : argv) args.push_back(arg.data());
  args.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  pid_t pid = 0;
  const int spawned = ::posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (spawned != 0) return -1;
  const auto deadline = std::chrono::steady_clock::now() + bound;
  int status = 0;
  while (::waitpid(pid, &status, WNOHANG) == 0) {
    if (std::chrono::steady_clock::now() > deadline) {
      ::kill(pid, SIGKILL);
      ::waitpid(pid, &status, 0);
      return -1;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// The device of the file system mounted on `folder` (ours, or a dead one), from the mount
// table: asking the folder itself would wait on a mount that does not answer.
std::optional<dev_t> mounted_device(const std::filesystem::path& folder) {
  std::ifstream mounts("/proc/self/mountinfo");
  std::string line;
  std::optional<dev_t> found;
  while (std::getline(mounts, line)) {
    // id parent major:minor root mount-point ...
    std::size_t fields[5] = {0};
    std::size_t at = 0;
    int field = 0;
    for (; field < 5 && at != std::string::npos; ++field) {
      fields[field] = at;
      at = line.find(' ', at);
      if (at != std::string::npos) ++at;
    }
    if (field < 5 || at == std::string::npos) continue;
    std::string point = line.substr(fields[4], at - 1 - fields[4]);
    // Blanks and backslashes in mount points are written as octal escapes.
    for (std::size_t i = 0; (i = point.find('\\', i)) != std::string::npos; ++i)
      if (i + 3 < point.size()) point.replace(i, 4, 1, static_cast<char>(std::stoi(point.substr(i + 1, 3), nullptr, 8)));
    if (point != folder.string()) continue;
    unsigned major_number = 0, minor_number = 0;
    if (std::sscanf(line.c_str() + fields[2], "%u:%u", &major_number, &minor_number) == 2)
      found = makedev(major_number, minor_number);  // the last one is the one on top
  }
  return found;
}

Status unmount_lazily(const std::filesystem::path& folder) {
  if (::geteuid() == 0) {
    if (::umount2(folder.c_str(), MNT_DETACH | UMOUNT_NOFOLLOW) == 0 || errno == EINVAL) return ok();
  }
  if (run_bounded({"fusermount3", "-u", "-z", "-q", "--", folder.string()}, std::chrono::seconds(10)) == 0) return ok();
  return mounted_device(folder) ? win32_failure(ERROR_SHARING_VIOLATION) : ok();
}

// Cuts the connection of a mount whose loop does not end (programs still use it after the
// lazy unmount): their calls fail from then on instead of the loop living on.
void abort_connection(dev_t device) {
  const std::filesystem::path connections = "/sys/fs/fuse/connections";
  const auto abort_file = connections / std::to_string(minor(device)) / "abort";
  if (!std::filesystem::exists(abort_file) && ::geteuid() == 0)
    ::mount("fusectl", connections.c_str(), "fusectl", 0, nullptr);
  std::ofstream(abort_file) << "1";
}

// The kernel reads ahead on a FUSE mount by 128 KiB, and a mount may only lower that (in the
// reply to the kernel's first request, too): every 128 KiB of a file read through the mount is
// then a request of its own, each a round trip between processes. Raised where this process may
// (the setting is root's); without it the round trips still overlap, as the mount reads ahead
// through itself (MountAhead), and the operations read the backing file ahead themselves.
bool widen_read_ahead(dev_t device) {
  const auto setting = "/sys/class/bdi/" + std::to_string(major(device)) + ":" + std::to_string(minor(device)) +
                       "/read_ahead_kb";
  std::ofstream out(setting);
  out << kReadAheadKib << std::flush;
  return bool(out);
}

// How far the kernel reads ahead on the mount now: as much as one readahead(2) on it reads.
std::int64_t read_ahead_bytes(const std::optional<dev_t>& device) {
  long kib = 128;  // the kernel's default
  if (device) {
    std::ifstream in("/sys/class/bdi/" + std::to_string(major(*device)) + ":" + std::to_string(minor(*device)) +
                     "/read_ahead_kb");
    if (!(in >> kib) || kib <= 0) kib = 128;
  }
  return static_cast<std::int64_t>(kib) << 10;
}

// Asks the fresh mount for its root from a thread of its own, within a bound. A mount whose
// handshake the kernel refused fails every request ("Connection refused"), one whose loop
// does not run never answers; either is no mount to offer programs.
Status first_answer(const std::filesystem::path& root) {
  struct Probe {
    std::mutex mutex;
    std::condition_variable done;
    std::optional<int> error;
  };
  auto probe = std::make_shared<Probe>();
  std::thread([probe, root] {
    struct stat st;
    const int error = ::stat(root.c_str(), &st) == 0 ? 0 : errno;
    std::lock_guard lock(probe->mutex);
    probe->error = error;
    probe->done.notify_all();
  }).detach();
  std::unique_lock lock(probe->mutex);
  if (!probe->done.wait_for(lock, kFirstAnswerBound, [&] { return probe->error.has_value(); }))
    return win32_failure(ERROR_CLOUD_FILE_REQUEST_TIMEOUT);  // the unmount that follows ends the probe
  if (*probe->error != 0) return win32_failure(ERROR_CLOUD_FILE_NOT_SUPPORTED);
  return ok();
}

// A small process that waits for this one: told "done" it exits; left without a word (this
// process ended) it unmounts the folder and moves the tree back. It holds none of this
// process's descriptors but its end of the pipe, so nothing of ours outlives us through it.
pid_t start_watchdog(const std::filesystem::path& root, const std::filesystem::path& backing, int& pipe_write) {
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC) != 0) return -1;
  const char* script =
      "IFS= read -r word; [ \"$word\" = done ] && exit 0; "
      "fusermount3 -u -z -q -- \"$1\" 2>/dev/null || umount -l -- \"$1\" 2>/dev/null; "
      "[ -d \"$2\" ] && rmdir -- \"$1\" 2>/dev/null && mv -T -- \"$2\" \"$1\"";
  std::vector<std::string> argv{"/bin/sh", "-c", script, "vt-fuse-watchdog", root.string(), backing.string()};
  std::vector<char*> args;
  for (auto& arg : argv) args.push_back(arg.data());
  args.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, fds[0], 0);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addclosefrom_np(&actions, 3);
  posix_spawnattr_t attributes;
  posix_spawnattr_init(&attributes);
  // Its own process group: a terminal's Ctrl-C for this process does not reach it.
  posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETPGROUP);
  pid_t pid = -1;
  if (::posix_spawn(&pid, "/bin/sh", &actions, &attributes, args.data(), environ) != 0) pid = -1;
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attributes);
  ::close(fds[0]);
  if (pid < 0) {
    ::close(fds[1]);
    return -1;
  }
  pipe_write = fds[1];
  return pid;
}

// Makes the kernel forget what it remembers of items that the layer changed behind its back
// (the engine's downloads, updates and dehydrations), so that a size or content it cached is
// never served after the change. From a thread of its own: the kernel may first wait for a
// read in progress on the same file, and the layer's lock is held where changes are noticed.
class Forgetter {
 public:
  void start(fuse* fs) {
    state_->fs = fs;
    thread_ = std::thread([state = state_] { run(*state); });
  }
  // Takes note only; runs under the layer's lock.
  void changed(std::string path) {
    std::lock_guard lock(state_->mutex);
    state_->pending.insert(std::move(path));
    state_->wake.notify_all();
  }
  // Once the loop has ended nothing waits in the kernel any more and this ends at once; false
  // when it did not end within `bound` (it still holds the FUSE state, which must then stay).
  bool stop(std::chrono::milliseconds bound) {
    if (!thread_.joinable()) return true;
    std::unique_lock lock(state_->mutex);
    state_->stop = true;
    state_->wake.notify_all();
    const bool ended = state_->wake.wait_for(lock, bound, [&] { return state_->done; });
    lock.unlock();
    if (ended) thread_.join();
    else thread_.detach();
    return ended;
  }

 private:
  struct State {
    fuse* fs = nullptr;
    std::mutex mutex;  // guards the three below
    std::condition_variable wake;
    std::set<std::string> pending;  // paths of the mount ("/a/b")
    bool stop = false;
    bool done = false;
  };

  static void run(State& state) {
    std::unique_lock lock(state.mutex);
    while (!state.stop) {
      if (state.pending.empty()) {
        state.wake.wait(lock);
        continue;
      }
      std::set<std::string> paths;
      paths.swap(state.pending);
      lock.unlock();
      // A path the kernel never looked up is not remembered: nothing to forget.
      for (const auto& path : paths) (void)fuse_invalidate_path(state.fs, path.c_str());
      lock.lock();
    }
    state.done = true;
    state.wake.notify_all();
  }

  std::shared_ptr<State> state_ = std::make_shared<State>();
  std::thread thread_;
};

// What the mount and its loop thread share. The loop holds it while it runs, so a loop that
// outlives an unmount (a call still waiting inside the layer) never touches freed memory.
struct Session {
  fuse_front::Front front;
  fuse* fs = nullptr;
  Forgetter forgetter;
  std::mutex mutex;  // guards the flags below
  std::condition_variable ended;
  bool loop_ended = false;
  bool stopping = false;   // unmount() has begun: the loop's end is expected
  bool abandoned = false;  // unmount() stopped waiting: the loop frees the FUSE state itself
  bool detached = false;   // the tree is back in the folder

  // After the loop. `unmounted`: the folder is known to be off the mount table, so libfuse's
  // own unmount (which frees what the mount kept) finds nothing to do there; a loop that ends
  // late skips it, as the folder may be mounted anew by then.
  void free_fuse(bool unmounted) {
    fuse_front::release_all_handles(front);
    // A forgetter stuck in the kernel still uses the FUSE state: it is left to the process.
    if (!forgetter.stop(kLoopEndBound)) return;
    if (unmounted) fuse_unmount(fs);
    fuse_destroy(fs);
    fs = nullptr;
  }
};

void run_loop(const std::shared_ptr<Session>& session) {
  fuse_loop_config* config = fuse_loop_cfg_create();
  fuse_loop_cfg_set_clone_fd(config, 0);
  fuse_loop_cfg_set_max_threads(config, kMaxLoopThreads);
  fuse_loop_mt(session->fs, config);
  fuse_loop_cfg_destroy(config);

  std::unique_lock lock(session->mutex);
  if (!session->stopping) {
    // Unmounted by someone else: the folder holds the files again, as in the in-place mode.
    session->stopping = true;
    lock.unlock();
    const bool back = bool(session->front.layer->detach_backing(session->front.root));
    lock.lock();
    session->detached = back;
  }
  session->loop_ended = true;
  if (session->abandoned) session->free_fuse(false);
  session->ended.notify_all();
}

class Mount final : public SyncFolderMount {
 public:
  Mount(LocalCloudFiles& layer, std::filesystem::path root, std::filesystem::path backing)
      : layer_(layer), session_(std::make_shared<Session>()) {
    session_->front.layer = &layer;
    session_->front.root = std::move(root);
    session_->front.backing = std::move(backing);
  }
  ~Mount() override { (void)unmount(); }

  Status start() {
    std::vector<std::string> argv{
        "vtcdn", "-o",
        "default_permissions,fsname=vtcdn,subtype=vtcdn,max_read=" + std::to_string(fuse_front::kMaxReadBytes)};
    std::vector<char*> args;
    for (auto& arg : argv) args.push_back(arg.data());
    fuse_args fargs = FUSE_ARGS_INIT(static_cast<int>(args.size()), args.data());
    const fuse_operations ops = fuse_front::operations();
    session_->fs = fuse_new(&fargs, &ops, sizeof ops, &session_->front);
    fuse_opt_free_args(&fargs);
    if (!session_->fs) return win32_failure(ERROR_CLOUD_FILE_NOT_SUPPORTED);
    if (fuse_mount(session_->fs, session_->front.root.c_str()) != 0) {
      fuse_destroy(session_->fs);
      session_->fs = nullptr;
      return win32_failure(ERROR_CLOUD_FILE_NOT_SUPPORTED);
    }
    device_ = mounted_device(session_->front.root);
    mounted_ = true;
    session_->forgetter.start(session_->fs);
    // The session outlives the mount while its loop runs; the listener goes with the mount.
    listener_ = layer_.add_change_listener([session = session_.get()](const std::filesystem::path& changed) {
      // What a program changed through the mount the kernel knows already.
      if (fuse_front::serves(session->front)) return;
      const auto relative = changed.lexically_relative(session->front.root);
      if (relative.empty() || *relative.begin() == "..") return;
      session->forgetter.changed("/" + (relative == "." ? std::string() : relative.generic_string()));
    });
    watchdog_ = start_watchdog(session_->front.root, session_->front.backing, watchdog_pipe_);
    loop_ = std::thread([session = session_] { run_loop(session); });
    if (auto answered = first_answer(session_->front.root); !answered) {
      (void)unmount();
      return answered;
    }
    // After the handshake, which sets the kernel's own value.
    read_ahead_widened_ = device_ && widen_read_ahead(*device_);
    session_->front.mount_ahead.start(session_->front.root, read_ahead_bytes(device_));
    return ok();
  }

  bool read_ahead_widened() const override { return read_ahead_widened_; }

  bool mounted() const override {
    if (!mounted_) return false;
    std::lock_guard lock(session_->mutex);
    return !session_->loop_ended;
  }

  // Unmounts lazily: a folder nobody uses ends the connection and with it the loop at once;
  // programs still inside keep being served for a bounded time, then the session ends and the
  // connection is cut, which fails their calls instead of leaving them hanging.
  Status unmount() override {
    if (!mounted_) return ok();
    mounted_ = false;
    layer_.remove_change_listener(listener_);
    {
      std::lock_guard lock(session_->mutex);
      session_->stopping = true;
    }
    // Its descriptors are on the mount: closed while the loop still serves their release.
    (void)session_->front.mount_ahead.stop(kLoopEndBound);
    Status result = unmount_lazily(session_->front.root);
    std::unique_lock lock(session_->mutex);
    if (!session_->ended.wait_for(lock, kLoopEndBound, [&] { return session_->loop_ended; })) {
      lock.unlock();
      fuse_exit(session_->fs);
      if (device_) abort_connection(*device_);
      lock.lock();
      session_->ended.wait_for(lock, kLoopEndBound, [&] { return session_->loop_ended; });
    }
    const bool ended = session_->loop_ended;
    const bool detached = session_->detached;
    if (!ended) session_->abandoned = true;
    lock.unlock();
    if (ended) {
      loop_.join();
      session_->free_fuse(true);
    } else {
      // Never wait without bound: a call still inside the layer ends the loop later, and the
      // loop frees what is left.
      loop_.detach();
      result = win32_failure(ERROR_SHARING_VIOLATION);
    }
    Status back = detached ? ok() : layer_.detach_backing(session_->front.root);
    if (watchdog_ > 0) {
      if (back) (void)!::write(watchdog_pipe_, "done\n", 5);
      ::close(watchdog_pipe_);
      // Without "done" it puts the tree back itself; either way it ends within its own bound.
      for (int i = 0; i < 500 && ::waitpid(watchdog_, nullptr, WNOHANG) == 0; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
      watchdog_ = -1;
    }
    if (!back) return back;
    return result;
  }

 private:
  LocalCloudFiles& layer_;
  std::shared_ptr<Session> session_;
  bool mounted_ = false;
  std::thread loop_;
  std::optional<dev_t> device_;
  bool read_ahead_widened_ = false;
  pid_t watchdog_ = -1;
  int watchdog_pipe_ = -1;
  int listener_ = 0;
};

}  // namespace

// What is missing is named by the system's own message for it, after the thing it is about.
FuseSupport fuse_support() {
  const auto missing = [](const char* what, int error) {
    return FuseSupport{false, std::string(what) + ": " + system_error_text(hresult_from_win32(win32_from_errno(error)))};
  };
  struct stat st;
  if (::stat("/dev/fuse", &st) != 0) return missing("/dev/fuse", errno);
  int fd = ::open("/dev/fuse", O_RDWR | O_CLOEXEC);
  if (fd < 0) return missing("/dev/fuse", errno);
  ::close(fd);
  if (::geteuid() != 0 && !on_path("fusermount3")) return missing("fusermount3", ENOENT);
  return {true, {}};
}

std::filesystem::path backing_folder_for(const std::filesystem::path& state_dir, const std::filesystem::path& sync_root) {
  return state_dir / "backing" / hex_name(sync_root.lexically_normal().string());
}

Status restore_sync_folder(const std::filesystem::path& sync_root, const std::filesystem::path& backing) {
  if (mounted_device(sync_root))
    if (auto unmounted = unmount_lazily(sync_root); !unmounted) return unmounted;
  struct stat st;
  if (::lstat(backing.c_str(), &st) != 0) return ok();  // nothing was left behind
  std::error_code ec;
  if (std::filesystem::exists(sync_root, ec)) {
    if (!std::filesystem::is_empty(sync_root, ec)) return win32_failure(ERROR_ALREADY_EXISTS);  // both hold files
    if (::rmdir(sync_root.c_str()) != 0) return errno_failure(errno);
  }
  if (::rename(backing.c_str(), sync_root.c_str()) != 0) return errno_failure(errno);
  return ok();
}

Result<std::unique_ptr<SyncFolderMount>> mount_sync_folder(LocalCloudFiles& layer, const std::filesystem::path& sync_root) {
  const FuseSupport support = fuse_support();
  if (!support.usable) return win32_failure(ERROR_CLOUD_FILE_NOT_SUPPORTED);
  auto registered = layer.storage_path(sync_root);
  if (!registered) return registered.error();
  const std::filesystem::path root = sync_root.lexically_normal();
  // Mounted by this process already: what looks like a mount left behind is that very mount.
  if (*registered != root) return win32_failure(ERROR_CLOUD_FILE_ALREADY_CONNECTED);
  const std::filesystem::path backing = backing_folder_for(layer.state_dir(), root);
  if (auto restored = restore_sync_folder(root, backing); !restored) return restored.error();

  // The tree moves by one rename, so the backing folder must be on the folder's file system.
  std::error_code ec;
  std::filesystem::create_directories(backing.parent_path(), ec);
  if (ec) return errno_failure(ec.value());
  struct stat root_stat, backing_stat;
  if (::stat(root.c_str(), &root_stat) != 0 || ::stat(backing.parent_path().c_str(), &backing_stat) != 0)
    return errno_failure(errno);
  if (root_stat.st_dev != backing_stat.st_dev) return win32_failure(ERROR_NOT_SAME_DEVICE);

  if (auto attached = layer.attach_backing(root, backing); !attached) return attached.error();
  auto mount = std::make_unique<Mount>(layer, root, backing);
  if (auto started = mount->start(); !started) {
    mount.reset();  // gives the tree back when it was mounted
    (void)layer.detach_backing(root);
    return started.error();
  }
  return std::unique_ptr<SyncFolderMount>(std::move(mount));
}

}  // namespace vt::platform
