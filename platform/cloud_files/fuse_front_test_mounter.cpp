// For the FUSE front's tests: mounts an already registered sync folder in a process of its own,
// says "mounted" on its output and waits to be killed, as a client that dies without unmounting.
// Usage: vt_fuse_front_test_mounter <state folder> <sync folder>
#include <signal.h>
#include <unistd.h>

#include <cstdio>

#include "platform/cloud_files/fuse_front.h"

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: %s <state folder> <sync folder>\n", argv[0]);
    return 2;
  }
  // Whatever becomes of the test, this process does not outlive it by much.
  ::alarm(60);
  auto layer = vt::platform::make_local_cloud_files({argv[1]});
  auto connected = layer->connect_sync_root(argv[2], {}, vt::platform::CF_CONNECT_FLAG_NONE);
  if (!connected) {
    std::printf("failed: %s\n", connected.error().message.c_str());
    return 1;
  }
  auto mount = vt::platform::mount_sync_folder(*layer, argv[2]);
  if (!mount) {
    std::printf("failed: %s\n", mount.error().message.c_str());
    return 1;
  }
  std::printf("mounted\n");
  std::fflush(stdout);
  for (;;) ::pause();
}
