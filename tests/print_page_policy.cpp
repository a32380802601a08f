// Prints the content security policy that the program serves with its pages, so the page-test
// harness can check that it runs the pages under the very same policy.
#include <iostream>

#include "base/build_settings.h"
#include "pages/ui_pages.h"
#include "webshell/csp.h"

int main() {
  std::cout << vt::webshell::page_content_security_policy(vt::build::kCdnBase,
                                                          vt::webshell::pages::ui_pages().script_hashes)
            << '\n';
  return 0;
}
