# The monitor thread: automatic pause on a metered connection or on battery, and the speed
# schedule's regular application.
# Owns the monitor thread; writes AUTO_PAUSE_REASON (and the limits through the schedule); sets
# WAKE.
vt_library(NAME vt_sync_monitor
  SOURCES auto_pause.cpp monitor.cpp
  PUBLIC_LIBS vt_core_app vt_sync_bandwidth_schedule vt_platform_network_cost vt_platform_power_status
  LIBS vt_core_settings vt_core_i18n vt_core_log)

vt_test(NAME vt_sync_monitor_test
  SOURCES auto_pause_test.cpp monitor_test.cpp
  LIBS vt_sync_monitor vt_core_settings vt_core_log vt_core_i18n vt_platform_credentials)

# The monitor against a stand-in NetworkManager on a private session bus.
find_package(PkgConfig REQUIRED)
pkg_check_modules(VT_SYNC_MONITOR_GIO REQUIRED IMPORTED_TARGET gio-2.0)
add_executable(vt_sync_monitor_bus_test monitor_bus_test.cpp)
target_link_libraries(vt_sync_monitor_bus_test PRIVATE
  vt_options vt_sync_monitor vt_core_settings vt_core_log vt_core_i18n vt_platform_credentials
  PkgConfig::VT_SYNC_MONITOR_GIO GTest::gtest GTest::gtest_main)
add_test(NAME sync_monitor_networkmanager
  COMMAND "${PROJECT_SOURCE_DIR}/tests/tools/with-session-bus" --
          $<TARGET_FILE:vt_sync_monitor_bus_test>)
set_tests_properties(sync_monitor_networkmanager PROPERTIES
  TIMEOUT 120 ENVIRONMENT "${VT_TEST_ENVIRONMENT}")
