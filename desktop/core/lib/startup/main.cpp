// vtcdn-desktop.
#include <cstdio>
#include <cstdlib>

#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/lsan_interface.h>
#endif

#include "desktop/core/lib/startup/entry.h"

int main(int argc, char** argv) {
  vt::core::Arguments args(argv, argv + argc);
  const int code = vt::core::entry_main(args);
  // The client has ended in order by now, but workers of the runtime and the web engine's own
  // threads may still be running: destroying the statics of the program and its libraries
  // under them ended the process with "pure virtual method called" instead of its code. So
  // the process ends here without running those destructors.
  std::fflush(nullptr);
#if defined(__SANITIZE_ADDRESS__)
  __lsan_do_leak_check();  // what an ordinary exit would have checked
#endif
  std::_Exit(code);
}
