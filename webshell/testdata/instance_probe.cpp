// A second launch for the single-instance tests: claims the instance folder given on the
// command line with its own arguments and exits 0 when they were handed over.
//   vt_webshell_instance_probe <identifier> <runtime folder> [arguments…]
#include <unistd.h>

#include <iostream>
#include <string>
#include <vector>

#include "webshell/single_instance.h"

int main(int argc, char** argv) {
  if (argc < 3) return 2;
  vt::webshell::ForwardedLaunch launch;
  launch.args.assign(argv, argv + argc);
  std::vector<char> cwd(4096);
  if (::getcwd(cwd.data(), cwd.size())) launch.cwd = cwd.data();
  auto claim = vt::webshell::claim_single_instance(argv[1], argv[2], launch, nullptr);
  if (!claim) {
    std::cerr << claim.error().message << "\n";
    return 1;
  }
  if (!claim->forwarded) {
    std::cerr << "no running instance\n";
    return 3;
  }
  return 0;
}
