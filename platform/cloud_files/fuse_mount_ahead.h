// Reads files ahead through the mount itself, for programs that read them from start to end.
//
// Without root the kernel reads ahead on a FUSE mount by 128 KiB, and asks for the next 128 KiB
// only when the program reaches it: one request at a time, each a round trip between processes,
// however fast the backing file is. A descriptor of our own on the mount's file and readahead(2)
// on it put the next megabytes' requests in flight at once; the loop's threads serve them side
// by side and the program finds the pages in the kernel's cache when it gets there.
//
// Its opens are told apart by the thread that makes them (own()): they never hydrate a file and
// never count as a program holding it, so they hold off no delete, rename or dehydration.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>

namespace vt::platform::fuse_front {

class MountAhead {
 public:
  // `step`: what one readahead(2) asks for, the kernel's own read-ahead on the mount (it reads
  // no more than that for one call).
  void start(std::filesystem::path root, std::int64_t step);
  bool running() const;
  // From a loop thread: the program reading the file at `path` of the mount ("/a/b", the backing
  // file's `inode`) wants [from, to) soon. Takes note and returns.
  void want(const std::string& path, ino_t inode, std::int64_t from, std::int64_t to);
  // The program let go of the file: our descriptor on it goes too.
  void forget(ino_t inode);
  // Whether a request of the mount comes from the thread that reads ahead.
  bool own(pid_t thread) const;
  // Closes what it holds and ends; false when it did not end within `bound` (it waits on the
  // mount, which must then stay served a while; it is left to end on its own).
  bool stop(std::chrono::milliseconds bound);
  ~MountAhead() { (void)stop(std::chrono::milliseconds(0)); }

 private:
  struct State;
  static void run(State& state);
  // Made at once: the loop's threads ask for it from before start() on.
  std::shared_ptr<State> state_ = make_state();
  static std::shared_ptr<State> make_state();
  std::thread thread_;
};

}  // namespace vt::platform::fuse_front
