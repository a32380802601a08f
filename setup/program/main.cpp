// vtcdn-setup. It carries the two installer packages; its window, page and start-up come
// next, and until then it says so and fails rather than look as if it had done something.
#include <iostream>

#include "setup/packages/packages.h"

int main() {
  const auto packages = vt::setup::embedded_packages();
  std::cerr << "vtcdn-setup: окно программы установки ещё не встроено (пакеты: "
            << packages.user.size() << " и " << packages.machine.size() << " байт)\n";
  return 1;
}
