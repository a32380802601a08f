// vtcdn-setup carrying the setup's test package as both of its packages, told by its knobs
// (setup/job/testdata/test_package.cpp) how to fail, so that a whole-program test reaches the
// error screens.
#include <cstddef>

#include "setup/program/setup_main.h"

extern "C" const char vt_e2e_test_package_begin[];
extern "C" const char vt_e2e_test_package_end[];

int main() {
  const std::string_view package(vt_e2e_test_package_begin,
                                 static_cast<std::size_t>(vt_e2e_test_package_end - vt_e2e_test_package_begin));
  return vt::setup::setup_main({package, package});
}
