# Icons in the notification area with clicks and their position (GtkStatusIcon on XEmbed).
find_package(PkgConfig REQUIRED)
if(NOT TARGET PkgConfig::VT_GTK3)
  pkg_check_modules(VT_GTK3 REQUIRED IMPORTED_TARGET GLOBAL gtk+-3.0)
endif()
if(NOT TARGET PkgConfig::VT_X11)
  pkg_check_modules(VT_X11 REQUIRED IMPORTED_TARGET GLOBAL x11)
endif()

vt_library(NAME vt_webshell_tray
  SOURCES tray_gtk.cpp
  LIBS PkgConfig::VT_X11
  PUBLIC_LIBS vt_base vt_base PkgConfig::VT_GTK3)

vt_test(NAME vt_webshell_tray_test
  SOURCES tray_test.cpp
  LIBS vt_webshell_tray vt_platform_shell_exec PkgConfig::VT_X11
  LABELS gui)
target_compile_definitions(vt_webshell_tray_test PRIVATE
  VT_LSAN_SUPPRESSIONS="${PROJECT_SOURCE_DIR}/cmake/lsan.supp")
