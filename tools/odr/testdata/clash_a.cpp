// One half of a deliberate clash: the same class name with another layout in clash_b.cpp.
#include <string>

namespace vt::odr_fixture {
struct Clash {
  std::string text;
  int count = 0;
};
enum class Mode { Off, On };
}  // namespace vt::odr_fixture

namespace {
struct Private {  // anonymous namespace: may differ between units
  int a = 0;
};
}  // namespace

int clash_a() {
  vt::odr_fixture::Clash clash{"a", 1};
  Private mine;
  return clash.count + mine.a + static_cast<int>(vt::odr_fixture::Mode::On);
}
