// Deleting many files in a large account: `rm -r` of a folder of 1,000 cloud-only files through
// the mounted sync folder of a 100,000-file account, each delete waiting for the engine's own
// handling (the file looked up in the index and queued for the service's trash), against the
// same `rm -r` of 1,000 plain files of the same sizes on the backing file system (goal: at most
// 3 times as long). A quick run lists 2,000 files. Needs FUSE: without it the program says so
// and exits with 77, which CTest counts as skipped.
#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include "bench/bench_report.h"
#include "bench/sync_bench_fixture.h"
#include "desktop/sync/engine/cloud_callbacks.h"
#include "desktop/sync/engine_parts/engine_parts.h"
#include "desktop/sync/mirror/delete_guard.h"
#include "desktop/sync/mirror/local_threads.h"
#include "desktop/sync/paths/paths.h"
#include "desktop/sync/tables/file_index.h"
#include "platform/cloud_files/fuse_front.h"

namespace {

using namespace vt;

constexpr std::size_t kPerFolder = 1'000;

std::int64_t size_of_file(std::size_t i) { return static_cast<std::int64_t>(1024 * (1 + i % 64)); }

// 1,000 sparse files of the sizes the service's folder holds, in a fresh folder.
bool plain_folder(const std::filesystem::path& folder) {
  std::error_code error;
  std::filesystem::create_directories(folder, error);
  if (error) return false;
  for (std::size_t i = 0; i < kPerFolder; ++i) {
    const auto file = folder / ("file-" + std::to_string(i) + ".bin");
    const int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0) return false;
    const bool sized = ::ftruncate(fd, size_of_file(i)) == 0;
    ::close(fd);
    if (!sized) return false;
  }
  return true;
}

int run(const bench::Options& options, const std::filesystem::path& work) {
  const auto support = platform::fuse_support();
  if (!support.usable) {
    std::printf("FUSE is not usable here, nothing is measured: %s\n", support.why_not.c_str());
    return 77;
  }
  const std::size_t count = options.quick ? 2'000 : 100'000;
  std::vector<std::filesystem::path> names;
  std::vector<std::int64_t> sizes;
  for (std::size_t i = 0; i < count; ++i) {
    char name[64];
    std::snprintf(name, sizeof name, "dir-%03zu/file-%06zu.bin", i / kPerFolder, i);
    names.emplace_back(name);
    sizes.push_back(size_of_file(i));
  }
  auto started = bench::SyncFixture::start(work);
  if (!started) {
    std::fprintf(stderr, "the set-up failed: %s\n", started.error().message.c_str());
    return 2;
  }
  bench::SyncFixture& fixture = **started;
  if (auto put = fixture.put_files(names, sizes); !put) {
    std::fprintf(stderr, "the service did not take the files: %s\n", put.error().message.c_str());
    return 2;
  }
  if (auto pulled = fixture.pull(); !pulled || sync::file_index_size() < count) {
    std::fprintf(stderr, "the full listing failed: %s\n", pulled ? "files missing" : pulled.error().message.c_str());
    return 2;
  }
  // The user's deletes reach the engine's own handling, as in the client.
  sync::set_sync_root(fixture.sync_folder());
  sync::EngineParts parts = sync::engine_parts();
  parts.on_delete = [](sync::CloudNotice notice) { sync::on_notify_delete(notice); };
  sync::set_engine_parts(parts);

  auto mount = platform::mount_sync_folder(fixture.layer(), fixture.sync_folder());
  if (!mount) {
    std::printf("the FUSE front could not be mounted, nothing is measured: %s\n", mount.error().message.c_str());
    return 77;
  }
  const auto plain = work / "plain";
  double ours = -1, baseline = -1;
  if (plain_folder(plain)) {
    baseline = bench::timed_program({"rm", "-r", plain.string()});
    ours = bench::timed_program({"rm", "-r", fixture.local_path("dir-001").string()});
  }
  const bool gone = !std::filesystem::exists(fixture.local_path("dir-001"));
  if (auto unmounted = (*mount)->unmount(); !unmounted)
    std::fprintf(stderr, "unmount: %s\n", unmounted.error().message.c_str());
  // The notices' handlers and the delete guard run on threads of their own: they end before
  // the program's statics, which they use, go.
  while (sync::running_handler_threads() > 0) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  (void)sync::wait_local_threads(std::chrono::seconds(60));
  sync::set_sync_root(std::nullopt);
  if (ours <= 0 || baseline <= 0 || !gone) {
    std::fprintf(stderr, "rm -r failed (%s)\n", gone ? "a program failed" : "the folder is still there");
    return 2;
  }
  const bool met = bench::report({.name = "rm -r of 1000 files in a " + std::to_string(count) + "-file account",
                                  .unit = "s",
                                  .baseline = baseline,
                                  .ours = ours,
                                  .ratio = ours / baseline,
                                  .goal = bench::Goal::AtMost,
                                  .limit = 3.0,
                                  .note = "ours: through the mounted sync folder, each delete handled by the engine; "
                                          "baseline: plain files of the same sizes on the backing file system"},
                                 options);
  return bench::exit_status(met, options);
}

}  // namespace

int main(int argc, char** argv) { return vt::bench::run_in_scratch_folder(argc, argv, "vt-bench-delete", run); }
