// How the sync folder's FUSE front compares with its backing folder, for the two goals it is
// held to: reading a file that is on the disk through the mount at no less than 70 % of reading
// it directly, and `ls -l` of a folder of 10,000 placeholders through the mount within 3 times
// the same on the backing folder. Prints both ratios; it asserts nothing (times vary with the
// machine), so it is a program to run by hand, best from the release build:
//   vt_fuse_front_bench [--size-mib 512] [--files 10000] [--folder /var/tmp]
// It needs FUSE (see fuse_support) and leaves nothing behind: the folder it works in is its own
// and is removed, the mount is taken down before it ends.
#include <fcntl.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "platform/cloud_files/fuse_front.h"

extern char** environ;

namespace {

using Clock = std::chrono::steady_clock;
using vt::platform::LocalCloudFiles;

double seconds_since(Clock::time_point start) {
  return std::chrono::duration<double>(Clock::now() - start).count();
}

// Drops the file's pages from the page cache (only this file's: the machine is shared), so the
// next read comes from the disk.
void forget_cached(const std::filesystem::path& file) {
  const int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return;
  ::fdatasync(fd);
  ::posix_fadvise(fd, 0, 0, POSIX_FADV_DONTNEED);
  ::close(fd);
}

// Reads the whole file with 1 MiB reads; the seconds it took, or a negative value on failure.
double timed_read(const std::filesystem::path& file) {
  const int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return -1;
  std::vector<char> buffer(1 << 20);
  const auto start = Clock::now();
  ssize_t n;
  while ((n = ::read(fd, buffer.data(), buffer.size())) > 0) {
  }
  const double took = seconds_since(start);
  ::close(fd);
  return n < 0 ? -1 : took;
}

// Runs `ls -l` of the folder with its output thrown away; the seconds it took.
double timed_listing(const std::filesystem::path& folder) {
  std::vector<std::string> argv{"ls", "-l", "--color=never", folder.string()};
  std::vector<char*> args;
  for (auto& arg : argv) args.push_back(arg.data());
  args.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  const auto start = Clock::now();
  pid_t pid = 0;
  const int spawned = ::posix_spawnp(&pid, "ls", &actions, nullptr, args.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (spawned != 0) return -1;
  int status = 0;
  ::waitpid(pid, &status, 0);
  return WIFEXITED(status) && WEXITSTATUS(status) == 0 ? seconds_since(start) : -1;
}

double median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  return values[values.size() / 2];
}

bool write_file(const std::filesystem::path& file, std::int64_t mib) {
  const int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) return false;
  std::vector<char> block(1 << 20);
  for (std::size_t i = 0; i < block.size(); ++i) block[i] = static_cast<char>(i * 131 + 7);
  bool written = true;
  for (std::int64_t i = 0; i < mib && written; ++i)
    written = ::write(fd, block.data(), block.size()) == static_cast<ssize_t>(block.size());
  ::close(fd);
  return written;
}

bool create_placeholders(LocalCloudFiles& layer, const std::filesystem::path& folder, int count) {
  std::vector<vt::platform::PlaceholderCreateInfo> entries(static_cast<std::size_t>(count));
  for (int i = 0; i < count; ++i) {
    auto& entry = entries[static_cast<std::size_t>(i)];
    entry.relative_file_name = "file-" + std::to_string(i) + ".bin";
    entry.fs_metadata.file_size = 4096 + i;
    entry.fs_metadata.last_write_time = vt::platform::kFiletimeOfUnixEpoch + 17'000'000'000'000'000;
    entry.file_identity = "bench-" + std::to_string(i);
    entry.flags = vt::platform::CF_PLACEHOLDER_CREATE_FLAG_MARK_IN_SYNC;
  }
  return bool(layer.create_placeholders(folder, entries, vt::platform::CF_CREATE_FLAG_NONE));
}

int run(std::int64_t size_mib, int files, const std::filesystem::path& work) {
  const auto root = work / "Sync";
  std::filesystem::create_directories(root);
  auto layer = vt::platform::make_local_cloud_files({work / "state"});
  vt::platform::SyncRootInfo info;
  info.id = "Varnotek.CDN!bench!default";
  info.path = root.string();
  info.display_name_resource = "Varnotek CDN";
  info.hydration_policy = vt::platform::StorageProviderHydrationPolicy::Full;
  info.population_policy = vt::platform::StorageProviderPopulationPolicy::AlwaysFull;
  if (auto registered = layer->register_sync_root(info); !registered) {
    std::fprintf(stderr, "cannot register the folder: %s\n", registered.error().message.c_str());
    return 1;
  }
  if (auto connected = layer->connect_sync_root(root, {}, vt::platform::CF_CONNECT_FLAG_NONE); !connected) {
    std::fprintf(stderr, "cannot connect the folder: %s\n", connected.error().message.c_str());
    return 1;
  }
  std::filesystem::create_directories(root / "many");
  if (!write_file(root / "big.bin", size_mib) || !create_placeholders(*layer, root / "many", files)) {
    std::fprintf(stderr, "cannot make the test files\n");
    return 1;
  }

  auto mount = vt::platform::mount_sync_folder(*layer, root);
  if (!mount) {
    std::fprintf(stderr, "cannot mount: %s\n", mount.error().message.c_str());
    return 1;
  }
  const auto big_disk = *layer->storage_path(root / "big.bin");
  const auto many_disk = *layer->storage_path(root / "many");

  // Reads from the disk: both the backing file's pages and the mount's are dropped first.
  const double mib = static_cast<double>(size_mib);
  std::vector<double> direct, mounted;
  for (int round = 0; round < 3; ++round) {
    forget_cached(big_disk);
    direct.push_back(timed_read(big_disk));
    forget_cached(big_disk);
    forget_cached(root / "big.bin");
    mounted.push_back(timed_read(root / "big.bin"));
  }
  std::printf("read %lld MiB from the disk: backing %.0f MiB/s, mount %.0f MiB/s\n", static_cast<long long>(size_mib),
              mib / median(direct), mib / median(mounted));
  std::printf("read ratio from the disk (goal >= 0.70): %.2f\n", median(direct) / median(mounted));

  // Reads of a file in the page cache: the backing file once read, the mount's pages kept
  // between opens while the file does not change.
  direct.clear();
  mounted.clear();
  (void)timed_read(big_disk);
  (void)timed_read(root / "big.bin");
  for (int round = 0; round < 5; ++round) {
    direct.push_back(timed_read(big_disk));
    mounted.push_back(timed_read(root / "big.bin"));
  }
  std::printf("read %lld MiB from the page cache: backing %.0f MiB/s, mount %.0f MiB/s\n",
              static_cast<long long>(size_mib), mib / median(direct), mib / median(mounted));
  std::printf("read ratio from the page cache (goal >= 0.70): %.2f\n", median(direct) / median(mounted));

  // Listings: alternate, so that both sides see the same machine; the mount's first listing
  // is the one without anything cached by the kernel.
  std::vector<double> listed_disk, listed_mount;
  double first_listing = -1;
  for (int round = 0; round < 5; ++round) {
    listed_mount.push_back(timed_listing(root / "many"));
    if (round == 0) first_listing = listed_mount.back();
    listed_disk.push_back(timed_listing(many_disk));
  }
  std::printf("ls -l of %d placeholders: backing %.3f s, mount %.3f s (first %.3f s)\n", files, median(listed_disk),
              median(listed_mount), first_listing);
  std::printf("listing ratio (goal <= 3.0): %.2f (first %.2f)\n", median(listed_mount) / median(listed_disk),
              first_listing / median(listed_disk));

  if (auto unmounted = (*mount)->unmount(); !unmounted) {
    std::fprintf(stderr, "unmount: %s\n", unmounted.error().message.c_str());
    return 1;
  }
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  std::int64_t size_mib = 512;
  int files = 10000;
  std::filesystem::path parent = "/var/tmp";
  for (int i = 1; i + 1 < argc; i += 2) {
    const std::string option = argv[i];
    if (option == "--size-mib") size_mib = std::max<std::int64_t>(1, std::atoll(argv[i + 1]));
    else if (option == "--files") files = std::max(1, std::atoi(argv[i + 1]));
    else if (option == "--folder") parent = argv[i + 1];
  }
  const auto support = vt::platform::fuse_support();
  if (!support.usable) {
    std::fprintf(stderr, "FUSE is not usable here: %s\n", support.why_not.c_str());
    return 1;
  }
  std::string pattern = (parent / "vt-fuse-bench-XXXXXX").string();
  if (!::mkdtemp(pattern.data())) {
    std::fprintf(stderr, "cannot make a folder in %s\n", parent.c_str());
    return 1;
  }
  const std::filesystem::path work = pattern;
  const int result = run(size_mib, files, work);
  std::error_code ec;
  std::filesystem::remove_all(work, ec);
  return result;
}
