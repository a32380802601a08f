// How the sync folder's FUSE front compares with its backing folder and with a peer FUSE file
// system: reading a hydrated 1 GiB file through the mount (a first read from the disk and a
// second read right after) against reading the backing file and against reading it through
// rclone's mount of the backing folder (its default options), and `ls -l` of a folder of 10,000
// placeholders through the mount against the same on the backing folder and through rclone's
// mount. A quick run reads 32 MiB and lists 500 placeholders.
// It needs FUSE (see fuse_support): without it the program says so and exits with 77, which
// CTest counts as skipped. Where rclone cannot mount, it says why and the figures against it
// count as missed. It leaves nothing behind: its folder under /var/tmp (a disk, where /tmp may
// be memory) is removed, both mounts are taken down before it ends.
// (TMPDIR, when set, chooses the folder's place instead.)
#include <fcntl.h>
#include <sys/mman.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "bench/bench_report.h"
#include "platform/cloud_files/fuse_front.h"

extern char** environ;

namespace {

using Clock = std::chrono::steady_clock;
using vt::bench::median;
using vt::bench::seconds_since;
using vt::platform::LocalCloudFiles;

// Drops the file's pages from the page cache (only this file's: the machine is shared), so the
// next read comes from the disk.
void forget_cached(const std::filesystem::path& file) {
  const int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return;
  ::fdatasync(fd);
  ::posix_fadvise(fd, 0, 0, POSIX_FADV_DONTNEED);
  ::close(fd);
}

// The average size in KiB of the page-cache folios that hold the start of `file` (its first 64
// MiB, cached first), from the kernel's page tables; 0 where this process may not read them
// (root only). The kernel copies a read out of a few large folios faster than out of many
// small pages, which sets the pace of a read from the page cache.
double cached_folio_kib(const std::filesystem::path& file) {
  const int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return 0;
  struct stat st;
  const std::size_t length = ::fstat(fd, &st) == 0 ? std::min<std::size_t>(st.st_size, 64u << 20) : 0;
  void* map = length ? ::mmap(nullptr, length, PROT_READ, MAP_SHARED, fd, 0) : MAP_FAILED;
  ::close(fd);
  if (map == MAP_FAILED) return 0;
  const auto page = static_cast<std::size_t>(::sysconf(_SC_PAGESIZE));
  const auto* bytes = static_cast<const volatile char*>(map);
  for (std::size_t at = 0; at < length; at += page) (void)bytes[at];
  const int pagemap = ::open("/proc/self/pagemap", O_RDONLY | O_CLOEXEC);
  const int page_flags = ::open("/proc/kpageflags", O_RDONLY | O_CLOEXEC);
  std::size_t pages = 0, folios = 0;
  for (std::size_t at = 0; pagemap >= 0 && page_flags >= 0 && at < length; at += page) {
    std::uint64_t entry = 0, flags = 0;
    const auto address = reinterpret_cast<std::uintptr_t>(bytes + at);
    if (::pread(pagemap, &entry, sizeof entry, static_cast<off_t>(address / page * sizeof entry)) != sizeof entry ||
        !(entry >> 63))
      continue;
    const std::uint64_t frame = entry & ((1ull << 55) - 1);
    if (frame == 0) break;  // frames are hidden from this process
    if (::pread(page_flags, &flags, sizeof flags, static_cast<off_t>(frame * sizeof flags)) != sizeof flags) break;
    ++pages;
    if (!(flags & (1ull << 16))) ++folios;  // a tail page belongs to the folio of its head
  }
  if (pagemap >= 0) ::close(pagemap);
  if (page_flags >= 0) ::close(page_flags);
  ::munmap(map, length);
  return folios ? static_cast<double>(pages * page) / 1024.0 / static_cast<double>(folios) : 0;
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
  return vt::bench::timed_program({"ls", "-l", "--color=never", folder.string()}, true);
}

// rclone's mount of a local folder, with its default options: the peer FUSE file system the
// mount's reads and listings are held to. A child process of ours, ended with the benchmark.
class PeerMount {
 public:
  // Mounts `folder` on `point` and waits until the mount table shows it; on failure why_not()
  // says what went wrong, in rclone's own words where it gave any.
  bool start(const std::filesystem::path& folder, const std::filesystem::path& point, const std::filesystem::path& work) {
    std::filesystem::create_directories(point);
    log_ = work / "rclone.log";
    // Its own settings file, which does not exist: rclone then uses its defaults and leaves the
    // user's settings alone.
    std::vector<std::string> argv{"rclone", "mount", "--config", (work / "rclone.conf").string(), folder.string(),
                                  point.string()};
    std::vector<char*> args;
    for (auto& arg : argv) args.push_back(arg.data());
    args.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, log_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    posix_spawn_file_actions_adddup2(&actions, 1, 2);
    const int spawned = ::posix_spawnp(&pid_, "rclone", &actions, nullptr, args.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (spawned != 0) {
      pid_ = -1;
      why_not_ = "rclone is not installed (scripts/setup-deps installs it)";
      return false;
    }
    point_ = point;
    const auto deadline = Clock::now() + std::chrono::seconds(30);
    while (!mounted()) {
      int status = 0;
      if (::waitpid(pid_, &status, WNOHANG) == pid_) {
        pid_ = -1;
        why_not_ = "rclone mount ended at once: " + last_log_line();
        return false;
      }
      if (Clock::now() > deadline) {
        why_not_ = "rclone mount did not mount within 30 s: " + last_log_line();
        stop();
        return false;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return true;
  }
  const std::string& why_not() const { return why_not_; }

  // rclone unmounts when told to end; one that does not is unmounted and killed.
  void stop() {
    if (pid_ < 0) return;
    ::kill(pid_, SIGTERM);
    int status = 0;
    const auto deadline = Clock::now() + std::chrono::seconds(10);
    while (::waitpid(pid_, &status, WNOHANG) == 0) {
      if (Clock::now() > deadline) {
        (void)vt::bench::timed_program({"fusermount3", "-u", "-z", "-q", "--", point_.string()});
        ::kill(pid_, SIGKILL);
        ::waitpid(pid_, &status, 0);
        break;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    pid_ = -1;
  }
  ~PeerMount() { stop(); }

 private:
  bool mounted() const {
    std::ifstream mounts("/proc/self/mountinfo");
    std::string line;
    const std::string field = " " + point_.string() + " ";
    while (std::getline(mounts, line))
      if (line.find(field) != std::string::npos && line.find(" fuse.rclone ") != std::string::npos) return true;
    return false;
  }
  std::string last_log_line() const {
    std::ifstream in(log_);
    std::string line, last = "no word from it";
    while (std::getline(in, line))
      if (!line.empty()) last = line;
    return last;
  }

  pid_t pid_ = -1;
  std::filesystem::path point_, log_;
  std::string why_not_;
};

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

int run(std::int64_t size_mib, int files, const std::filesystem::path& work, const vt::bench::Options& options) {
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
    return 2;
  }
  if (auto connected = layer->connect_sync_root(root, {}, vt::platform::CF_CONNECT_FLAG_NONE); !connected) {
    std::fprintf(stderr, "cannot connect the folder: %s\n", connected.error().message.c_str());
    return 2;
  }
  std::filesystem::create_directories(root / "many");
  // The big file as the engine leaves a downloaded one: a placeholder with its data here.
  if (!write_file(root / "big.bin", size_mib) ||
      !layer->convert_to_placeholder(root / "big.bin", std::string("bench-big"), vt::platform::CF_CONVERT_FLAG_MARK_IN_SYNC) ||
      !create_placeholders(*layer, root / "many", files)) {
    std::fprintf(stderr, "cannot make the test files\n");
    return 2;
  }

  auto mount = vt::platform::mount_sync_folder(*layer, root);
  if (!mount) {
    std::fprintf(stderr, "cannot mount: %s\n", mount.error().message.c_str());
    return 2;
  }
  const auto big_disk = *layer->storage_path(root / "big.bin");
  const auto many_disk = *layer->storage_path(root / "many");
  bool all_met = true;
  bool all_ran = true;
  const double mib = static_cast<double>(size_mib);
  const std::string size_text = std::to_string(size_mib) + " MiB";

  // The peer: rclone's mount of the backing folder, whose files are the mount's files as they
  // are on the disk.
  const auto peer_point = work / "peer";
  PeerMount peer;
  const bool peer_up = peer.start(*layer->storage_path(root), peer_point, work);
  if (!peer_up) {
    std::fprintf(stderr, "rclone's mount could not be made here, the figures against it are not measured: %s\n",
                 peer.why_not().c_str());
    all_met = false;
  }
  const auto big_peer = peer_point / "big.bin";

  // Reads as a program makes them: the first read of the file, from the disk, and a second
  // read of it right after (a file is often read twice: copied, then opened), each against the
  // same read of the backing file and of rclone's mount. Every round drops every side's pages
  // and lets each side read its file twice; the sides take turns at going first. Each round
  // gives a pair of ratios; a figure is the middle one, so a neighbour's burst of disk work
  // moves one pair, not one side.
  const int rounds = options.quick ? 3 : 7;
  const auto read_twice = [&](const std::filesystem::path& file) {
    forget_cached(root / "big.bin");
    forget_cached(big_disk);
    if (peer_up) forget_cached(big_peer);
    const double first = timed_read(file);
    return std::pair{first, timed_read(file)};
  };
  std::vector<std::pair<double, double>> direct, mounted;
  std::vector<double> first_ratios, second_ratios;
  for (int round = 0; round < rounds; ++round) {
    for (int turn = 0; turn < 2; ++turn) {
      if ((turn == 0) == (round % 2 == 0)) direct.push_back(read_twice(big_disk));
      else mounted.push_back(read_twice(root / "big.bin"));
    }
    first_ratios.push_back(direct.back().first / mounted.back().first);
    second_ratios.push_back(direct.back().second / mounted.back().second);
  }
  for (std::size_t i = 0; i < direct.size(); ++i)
    all_ran &= direct[i].first > 0 && direct[i].second > 0 && mounted[i].first > 0 && mounted[i].second > 0;
  // rclone reads far slower: fewer rounds, its pairs with a read of ours each.
  const int peer_rounds = options.quick ? 2 : 3;
  std::vector<std::pair<double, double>> by_peer, ours_beside_peer;
  std::vector<double> peer_first_ratios, peer_second_ratios;
  for (int round = 0; peer_up && round < peer_rounds; ++round) {
    for (int turn = 0; turn < 2; ++turn) {
      if ((turn == 0) == (round % 2 == 0)) by_peer.push_back(read_twice(big_peer));
      else ours_beside_peer.push_back(read_twice(root / "big.bin"));
    }
    peer_first_ratios.push_back(by_peer.back().first / ours_beside_peer.back().first);
    peer_second_ratios.push_back(by_peer.back().second / ours_beside_peer.back().second);
  }
  for (std::size_t i = 0; i < by_peer.size(); ++i)
    all_ran &= by_peer[i].first > 0 && by_peer[i].second > 0 && ours_beside_peer[i].first > 0 &&
               ours_beside_peer[i].second > 0;
  // Where a first read's time goes: the mount's own pace, with the backing file in the page
  // cache and only the mount's pages dropped, so that only the trips between the kernel and
  // this process and the copies are timed.
  std::vector<double> front_only;
  for (int round = 0; round < 3; ++round) {
    (void)timed_read(big_disk);
    forget_cached(root / "big.bin");
    front_only.push_back(timed_read(root / "big.bin"));
  }
  const auto spread = [](const std::vector<double>& ratios) {
    char text[64];
    std::snprintf(text, sizeof text, "pairs %.2f to %.2f", *std::min_element(ratios.begin(), ratios.end()),
                  *std::max_element(ratios.begin(), ratios.end()));
    return std::string(text);
  };
  char first_note[200];
  std::snprintf(first_note, sizeof first_note,
                "the middle of %d alternating pairs, pages dropped (%s); through the mount from a cached backing file "
                "%.0f MiB/s",
                rounds, spread(first_ratios).c_str(), mib / median(front_only));
  std::size_t middle = vt::bench::median_index(first_ratios);
  // Only root may widen the kernel's read-ahead on the mount: the reads are told apart by who ran them.
  const std::string who = ::geteuid() == 0 ? " (root)" : " (user)";
  all_met &= vt::bench::report({.name = "mount read of " + size_text + ", first" + who,
                                .unit = "MiB/s",
                                .baseline = mib / direct[middle].first,
                                .ours = mib / mounted[middle].first,
                                .ratio = first_ratios[middle],
                                .goal = vt::bench::Goal::AtLeast,
                                .limit = 0.70,
                                .note = first_note},
                               options);
  // A second read is bound by the kernel copying out of the mount's page cache, which nothing
  // in this process moves: against the backing file it is shown for information, its goal is
  // the peer's.
  middle = vt::bench::median_index(second_ratios);
  char against_backing[200];
  std::snprintf(against_backing, sizeof against_backing,
                "against the backing file %.0f MiB/s (%.2f; the middle of %d pairs, %s)", mib / direct[middle].second,
                second_ratios[middle], rounds, spread(second_ratios).c_str());
  // Both files are in the page cache now, as the second reads left them.
  const double backing_folio = cached_folio_kib(big_disk), mount_folio = cached_folio_kib(root / "big.bin");
  std::string second_note = std::string("the same file read again right after, from the page cache; ") + against_backing;
  if (backing_folio > 0 && mount_folio > 0) {
    char folios[120];
    std::snprintf(folios, sizeof folios, "; the page cache holds the backing file in folios of %.0f KiB, the mount's in %.0f KiB",
                  backing_folio, mount_folio);
    second_note += folios;
  }
  if (!peer_up) {
    std::printf("mount read of %s, second%s: %.0f MiB/s, %s\n", size_text.c_str(), who.c_str(),
                mib / mounted[middle].second, second_note.c_str());
  } else {
    middle = vt::bench::median_index(peer_first_ratios);
    all_met &= vt::bench::report({.name = "mount read of " + size_text + ", first, against rclone" + who,
                                  .unit = "MiB/s",
                                  .baseline = mib / by_peer[middle].first,
                                  .ours = mib / ours_beside_peer[middle].first,
                                  .ratio = peer_first_ratios[middle],
                                  .goal = vt::bench::Goal::AtLeast,
                                  .limit = 5.0,
                                  .note = "rclone mount of the backing folder, default options; the middle of " +
                                          std::to_string(peer_rounds) + " alternating pairs, pages dropped (" +
                                          spread(peer_first_ratios) + ")"},
                                 options);
    middle = vt::bench::median_index(peer_second_ratios);
    all_met &= vt::bench::report({.name = "mount read of " + size_text + ", second, against rclone" + who,
                                  .unit = "MiB/s",
                                  .baseline = mib / by_peer[middle].second,
                                  .ours = mib / ours_beside_peer[middle].second,
                                  .ratio = peer_second_ratios[middle],
                                  .goal = vt::bench::Goal::AtLeast,
                                  .limit = 5.0,
                                  .note = "the middle of " + std::to_string(peer_rounds) + " pairs (" +
                                          spread(peer_second_ratios) + "); " + second_note},
                                 options);
  }

  // Listings: the sides take turns at going first, so that they see the same machine; each
  // side's first listing is the one without anything cached by the kernel (or by rclone).
  std::vector<double> listed_disk, listed_mount, listed_peer;
  for (int round = 0; round < 5; ++round) {
    const bool ours_first = round % 2 == 0;
    if (ours_first) listed_mount.push_back(timed_listing(root / "many"));
    else if (peer_up) listed_peer.push_back(timed_listing(peer_point / "many"));
    listed_disk.push_back(timed_listing(many_disk));
    if (!ours_first) listed_mount.push_back(timed_listing(root / "many"));
    else if (peer_up) listed_peer.push_back(timed_listing(peer_point / "many"));
  }
  all_ran &= *std::min_element(listed_disk.begin(), listed_disk.end()) > 0 &&
             *std::min_element(listed_mount.begin(), listed_mount.end()) > 0 &&
             (!peer_up || *std::min_element(listed_peer.begin(), listed_peer.end()) > 0);
  char note[96];
  std::snprintf(note, sizeof note, "median of 5; the mount's first listing %.3f s (%.2fx)", listed_mount.front(),
                listed_mount.front() / median(listed_disk));
  all_met &= vt::bench::report({.name = "mount ls -l of " + std::to_string(files) + " placeholders",
                                .unit = "s",
                                .baseline = median(listed_disk),
                                .ours = median(listed_mount),
                                .ratio = median(listed_mount) / median(listed_disk),
                                .goal = vt::bench::Goal::AtMost,
                                .limit = 3.0,
                                .note = note},
                               options);
  if (peer_up) {
    std::snprintf(note, sizeof note, "median of 5; first listings: ours %.3f s, rclone's %.3f s", listed_mount.front(),
                  listed_peer.front());
    all_met &= vt::bench::report({.name = "mount ls -l of " + std::to_string(files) + " placeholders, against rclone",
                                  .unit = "s",
                                  .baseline = median(listed_peer),
                                  .ours = median(listed_mount),
                                  .ratio = median(listed_mount) / median(listed_peer),
                                  .goal = vt::bench::Goal::AtMost,
                                  .limit = 0.3,
                                  .note = note},
                                 options);
  }
  peer.stop();

  if (auto unmounted = (*mount)->unmount(); !unmounted) {
    std::fprintf(stderr, "unmount: %s\n", unmounted.error().message.c_str());
    return 2;
  }
  if (!all_ran) {
    std::fprintf(stderr, "a read or a listing failed\n");
    return 2;
  }
  return vt::bench::exit_status(all_met, options);
}

}  // namespace

int main(int argc, char** argv) {
  const auto parsed = vt::bench::parse_options(argc, argv);
  if (!parsed.ok) return 2;
  const vt::bench::Options options = parsed.options;
  const std::int64_t size_mib = options.quick ? 32 : 1024;
  const int files = options.quick ? 500 : 10000;
  const auto support = vt::platform::fuse_support();
  if (!support.usable) {
    std::fprintf(stderr, "FUSE is not usable here, the mount figures are not measured: %s\n", support.why_not.c_str());
    return 77;
  }
  // /var/tmp is on a disk where /tmp may be memory; TMPDIR chooses another place (a machine
  // short of disk space can run it in memory, where the "from the disk" read means little).
  const char* chosen = std::getenv("TMPDIR");
  const std::filesystem::path parent = chosen && *chosen ? chosen : "/var/tmp";
  std::string pattern = (parent / "vt-fuse-bench-XXXXXX").string();
  if (!::mkdtemp(pattern.data())) {
    std::fprintf(stderr, "cannot make a folder in %s\n", parent.c_str());
    return 2;
  }
  const std::filesystem::path work = pattern;
  const int result = run(size_mib, files, work, options);
  std::error_code ec;
  std::filesystem::remove_all(work, ec);
  return result;
}
