# Desktop notifications through libnotify, and the fake.
find_package(PkgConfig REQUIRED)
pkg_check_modules(VT_NOTIFICATIONS_LIBNOTIFY REQUIRED IMPORTED_TARGET libnotify)

vt_library(NAME vt_platform_notifications
  SOURCES notifications_libnotify.cpp
  LIBS PkgConfig::VT_NOTIFICATIONS_LIBNOTIFY
  PUBLIC_LIBS vt_base)

# libnotify against a notification service of the test's own on a private session bus.
add_executable(vt_platform_notifications_test notifications_libnotify_test.cpp)
target_link_libraries(vt_platform_notifications_test PRIVATE
  vt_options vt_platform_notifications PkgConfig::VT_NOTIFICATIONS_LIBNOTIFY
  GTest::gtest GTest::gtest_main)
add_test(NAME platform_notifications_libnotify
  COMMAND "${PROJECT_SOURCE_DIR}/tests/tools/with-session-bus" --
          $<TARGET_FILE:vt_platform_notifications_test>)
set_tests_properties(platform_notifications_libnotify PROPERTIES
  TIMEOUT 120 ENVIRONMENT "${VT_TEST_ENVIRONMENT}")
