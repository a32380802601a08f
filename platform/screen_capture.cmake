# The screenshot's picture: the monitor under the pointer read from the X server on a connection
# of its own (Xlib, RandR), and PNG pictures in memory (libpng).
find_package(PkgConfig REQUIRED)
pkg_check_modules(VT_SCREEN_X11 REQUIRED IMPORTED_TARGET x11 xrandr)
pkg_check_modules(VT_SCREEN_GIO REQUIRED IMPORTED_TARGET gio-2.0)
find_package(PNG REQUIRED)

vt_library(NAME vt_platform_png
  SOURCES png_codec.cpp
  LIBS PNG::PNG
  PUBLIC_LIBS vt_base)

vt_library(NAME vt_platform_screen_capture
  SOURCES screen_pixels.cpp screen_capture_x11.cpp screen_capture_portal.cpp
  LIBS PkgConfig::VT_SCREEN_X11 PkgConfig::VT_SCREEN_GIO
  PUBLIC_LIBS vt_base vt_platform_png)
# Xlib's macros (Status, None, Bool) stay out of batched units.
set_source_files_properties(screen_capture_x11.cpp PROPERTIES SKIP_UNITY_BUILD_INCLUSION ON)

vt_test(NAME vt_platform_png_test
  SOURCES png_codec_test.cpp
  LIBS vt_platform_png PNG::PNG)

# Private X servers of depth 24 and 16 with two RandR monitors each.
vt_test(NAME vt_platform_screen_capture_test
  SOURCES screen_capture_test.cpp screen_capture_xvfb_test.cpp
  LIBS vt_platform_screen_capture PkgConfig::VT_SCREEN_X11)
set_source_files_properties(screen_capture_xvfb_test.cpp PROPERTIES SKIP_UNITY_BUILD_INCLUSION ON)

# The screenshot portal on a Wayland session: a stand-in portal on the private session bus
# answers with a PNG file or refuses.
add_executable(vt_platform_screen_portal_test screen_capture_portal_test.cpp)
target_link_libraries(vt_platform_screen_portal_test PRIVATE
  vt_options vt_platform_screen_capture vt_platform_png PkgConfig::VT_SCREEN_GIO GTest::gtest GTest::gtest_main)
add_test(NAME platform_screen_capture_portal
  COMMAND "${PROJECT_SOURCE_DIR}/tests/tools/with-session-bus" -- $<TARGET_FILE:vt_platform_screen_portal_test>)
set_tests_properties(platform_screen_capture_portal PROPERTIES
  TIMEOUT 120 ENVIRONMENT "${VT_TEST_ENVIRONMENT}")
