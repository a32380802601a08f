// Prints the content security policy that the program serves with its pages (with "--setup",
// the setup program's), so the page-test harness can check that it runs the pages under the
// very same policy.
#include <iostream>
#include <string_view>

#include "base/build_settings.h"
#include "pages/ui_pages.h"
#include "webshell/csp.h"

int main(int argc, char** argv) {
  if (argc > 1 && std::string_view(argv[1]) == "--setup") {
    std::cout << vt::webshell::setup_content_security_policy() << '\n';
    return 0;
  }
  std::cout << vt::webshell::page_content_security_policy(vt::build::kCdnBase,
                                                          vt::webshell::pages::ui_pages().script_hashes)
            << '\n';
  return 0;
}
