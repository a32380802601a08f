# Icons in the notification area with clicks and their position: GtkStatusIcon on XEmbed, and
# StatusNotifierItems over GDBus where a watcher has a host.
find_package(PkgConfig REQUIRED)
if(NOT TARGET PkgConfig::VT_GTK3)
  pkg_check_modules(VT_GTK3 REQUIRED IMPORTED_TARGET GLOBAL gtk+-3.0)
endif()
if(NOT TARGET PkgConfig::VT_X11)
  pkg_check_modules(VT_X11 REQUIRED IMPORTED_TARGET GLOBAL x11)
endif()

vt_library(NAME vt_webshell_tray
  SOURCES tray_gtk.cpp tray_sni.cpp tray_desktop.cpp
  LIBS PkgConfig::VT_X11
  PUBLIC_LIBS vt_base vt_base PkgConfig::VT_GTK3)

vt_test(NAME vt_webshell_tray_test
  SOURCES tray_test.cpp
  LIBS vt_webshell_tray vt_platform_shell_exec PkgConfig::VT_X11
  LABELS gui)
target_compile_definitions(vt_webshell_tray_test PRIVATE
  VT_LSAN_SUPPRESSIONS="${PROJECT_SOURCE_DIR}/cmake/lsan.supp")

# The StatusNotifier front on a private session bus (tests/tools/with-session-bus), with
# Debian's watcher and host beside tint2 on a private X server.
add_executable(vt_webshell_tray_sni_test tray_sni_test.cpp)
target_link_libraries(vt_webshell_tray_sni_test PRIVATE
  vt_options vt_webshell_tray vt_platform_shell_exec PkgConfig::VT_X11 GTest::gtest GTest::gtest_main)
target_compile_definitions(vt_webshell_tray_sni_test PRIVATE
  VT_LSAN_SUPPRESSIONS="${PROJECT_SOURCE_DIR}/cmake/lsan.supp")
add_test(NAME webshell_tray_status_notifier
  COMMAND "${PROJECT_SOURCE_DIR}/tests/tools/with-session-bus" --
          $<TARGET_FILE:vt_webshell_tray_sni_test>)
set_tests_properties(webshell_tray_status_notifier PROPERTIES
  LABELS gui TIMEOUT 900 ENVIRONMENT "${VT_TEST_ENVIRONMENT}")
