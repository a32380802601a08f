# The cost of the internet connection: NetworkManager over D-Bus, and the fake.
find_package(PkgConfig REQUIRED)
pkg_check_modules(VT_NETWORK_COST_GIO REQUIRED IMPORTED_TARGET gio-2.0)

vt_library(NAME vt_platform_network_cost
  SOURCES network_cost_networkmanager.cpp
  LIBS PkgConfig::VT_NETWORK_COST_GIO
  PUBLIC_LIBS vt_base)

# The reader against a stand-in NetworkManager of the test's own on a private session bus.
add_executable(vt_platform_network_cost_test network_cost_networkmanager_test.cpp)
target_link_libraries(vt_platform_network_cost_test PRIVATE
  vt_options vt_platform_network_cost PkgConfig::VT_NETWORK_COST_GIO
  GTest::gtest GTest::gtest_main)
add_test(NAME platform_network_cost_networkmanager
  COMMAND "${PROJECT_SOURCE_DIR}/tests/tools/with-session-bus" --
          $<TARGET_FILE:vt_platform_network_cost_test>)
set_tests_properties(platform_network_cost_networkmanager PROPERTIES
  TIMEOUT 120 ENVIRONMENT "${VT_TEST_ENVIRONMENT}")
