// vt_stamp_version FILE VERSION: writes VERSION ("a.b.c.d") into the version note that FILE
// carries. The build stamps every program of ours with its own version; tests stamp copies
// with others.
#include <iostream>

#include "platform/file_version.h"

int main(int argc, char** argv) {
  if (argc != 3) {
    std::cerr << "usage: vt_stamp_version FILE a.b.c.d\n";
    return 2;
  }
  auto version = vt::platform::parse_file_version(argv[2]);
  if (!version) {
    std::cerr << "vt_stamp_version: not a version: " << argv[2] << "\n";
    return 2;
  }
  auto stamped = vt::platform::stamp_file_version(argv[1], *version);
  if (!stamped) {
    std::cerr << "vt_stamp_version: " << argv[1] << ": " << stamped.error().message << "\n";
    return 1;
  }
  return 0;
}
