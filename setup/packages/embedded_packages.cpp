/*
 * Wraps the bytes between each package's begin and end symbols in a view: nothing is copied, and
 * the length is the distance between the two addresses.
 */
#include "setup/packages/packages.h"

extern "C" const char vt_package_user_begin[];
extern "C" const char vt_package_user_end[];
extern "C" const char vt_package_machine_begin[];
extern "C" const char vt_package_machine_end[];

namespace vt::setup {

Packages embedded_packages() {
  return {{vt_package_user_begin, static_cast<size_t>(vt_package_user_end - vt_package_user_begin)},
          {vt_package_machine_begin, static_cast<size_t>(vt_package_machine_end - vt_package_machine_begin)}};
}

}  // namespace vt::setup
