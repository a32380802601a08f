/*
 * Runs one worker thread that opens files through the mount and calls readahead on them. Callers
 * only leave notes in the shared state under its mutex and wake the worker; it takes all notes at
 * once, closes the forgotten descriptors, then serves the wishes. Descriptors stay open between
 * wishes until the file is forgotten or the worker ends.
 */
#include "platform/cloud_files/fuse_mount_ahead.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <condition_variable>
#include <map>
#include <mutex>
#include <set>

namespace vt::platform::fuse_front {

struct MountAhead::State {
  std::filesystem::path root;
  std::int64_t step = 128 << 10;  // both set before `started`
  std::atomic<bool> started{false};
  std::atomic<pid_t> thread_id{0};
  std::mutex mutex;  // guards the five below
  std::condition_variable wake;
  struct Wanted {
    std::string path;
    std::int64_t from = 0, to = 0;
  };
  std::map<ino_t, Wanted> wanted;
  std::set<ino_t> forgotten;
  bool stop = false;
  bool done = false;
  // Only the worker touches these.
  std::map<ino_t, int> open;
};

std::shared_ptr<MountAhead::State> MountAhead::make_state() { return std::make_shared<State>(); }

void MountAhead::start(std::filesystem::path root, std::int64_t step) {
  // `started` is never reset, so a start after a stop does nothing.
  if (thread_.joinable() || state_->started) return;
  state_->root = std::move(root);
  state_->step = step;
  state_->started = true;
  // The thread holds its own share of the state, which therefore outlives this object when stop()
  // detaches the thread.
  thread_ = std::thread([state = state_] { run(*state); });
}

bool MountAhead::running() const { return state_->started; }

void MountAhead::want(const std::string& path, ino_t inode, std::int64_t from, std::int64_t to) {
  if (!state_->started || from >= to) return;
  std::lock_guard lock(state_->mutex);
  auto& wanted = state_->wanted[inode];
  // A later wish of the same file takes over from an earlier one not yet made: the program has
  // gone past it.
  if (wanted.path.empty()) wanted.from = from;
  wanted.path = path;
  wanted.to = std::max(wanted.to, to);
  // A forget not yet carried out is cancelled, so a descriptor still open serves this wish too.
  state_->forgotten.erase(inode);
  state_->wake.notify_all();
}

void MountAhead::forget(ino_t inode) {
  if (!state_->started) return;
  std::lock_guard lock(state_->mutex);
  state_->wanted.erase(inode);
  state_->forgotten.insert(inode);
  state_->wake.notify_all();
}

bool MountAhead::own(pid_t thread) const { return thread != 0 && state_->thread_id.load() == thread; }

bool MountAhead::stop(std::chrono::milliseconds bound) {
  if (!thread_.joinable()) return true;
  std::unique_lock lock(state_->mutex);
  state_->stop = true;
  state_->wake.notify_all();
  // A bound of 0, as the destructor passes, only looks whether the worker is done already.
  const bool ended = state_->wake.wait_for(lock, bound, [&] { return state_->done; });
  lock.unlock();
  if (ended) thread_.join();
  else thread_.detach();
  return ended;
}

void MountAhead::run(State& state) {
  // Set before the first open, so that own() recognises every request this thread causes.
  state.thread_id = ::gettid();
  std::unique_lock lock(state.mutex);
  while (!state.stop) {
    if (state.wanted.empty() && state.forgotten.empty()) {
      state.wake.wait(lock);
      continue;
    }
    std::map<ino_t, State::Wanted> wanted;
    std::set<ino_t> forgotten;
    wanted.swap(state.wanted);
    forgotten.swap(state.forgotten);
    // The opens and reads below wait for the mount's loop threads, which may themselves need this
    // mutex in want() or forget().
    lock.unlock();
    for (ino_t inode : forgotten) {
      if (auto found = state.open.find(inode); found != state.open.end()) {
        ::close(found->second);
        state.open.erase(found);
      }
    }
    for (const auto& [inode, wish] : wanted) {
      int fd = -1;
      if (auto found = state.open.find(inode); found != state.open.end()) {
        fd = found->second;
      } else {
        // Drops the leading slash: joining the root with "/a/b" as it stands would give "/a/b",
        // outside the mount.
        const auto relative = std::filesystem::path(wish.path).relative_path();
        fd = ::open((state.root / relative).c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
        struct stat st;
        // Renamed or replaced meanwhile: another file's pages are of no use to the program.
        if (fd >= 0 && (::fstat(fd, &st) != 0 || st.st_ino != inode)) {
          ::close(fd);
          fd = -1;
        }
        if (fd < 0) continue;
        state.open[inode] = fd;
      }
      // Pages already in the kernel's cache, or on their way, cost a look each.
      for (std::int64_t at = wish.from; at < wish.to; at += state.step) {
        if (::readahead(fd, at, static_cast<size_t>(std::min(state.step, wish.to - at))) != 0) break;
      }
    }
    lock.lock();
  }
  // Closing goes through the mount as well, so it is done unlocked; `done` is set only after the
  // last descriptor is closed.
  lock.unlock();
  for (const auto& [inode, fd] : state.open) ::close(fd);
  state.open.clear();
  lock.lock();
  state.done = true;
  state.wake.notify_all();
}

}  // namespace vt::platform::fuse_front
