// vtcdn-desktop.
#include "desktop/core/lib/startup/entry.h"

int main(int argc, char** argv) {
  vt::core::Arguments args(argv, argv + argc);
  return vt::core::entry_main(args);
}
