// The other half of the deliberate clash of clash_a.cpp.
namespace vt::odr_fixture {
struct Clash {
  double weight = 0;
};
enum class Mode { On, Off };
}  // namespace vt::odr_fixture

namespace {
struct Private {
  double b = 0;
  double c = 0;
};
}  // namespace

int clash_a();

int main() {
  vt::odr_fixture::Clash clash{2.0};
  Private mine;
  return clash_a() + static_cast<int>(clash.weight + mine.b + mine.c) + static_cast<int>(vt::odr_fixture::Mode::Off);
}
