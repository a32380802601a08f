# System-wide key combinations: parsing, X11 grabs through keybinder, a fake.
find_package(PkgConfig REQUIRED)
if(NOT TARGET PkgConfig::VT_GTK3)
  pkg_check_modules(VT_GTK3 REQUIRED IMPORTED_TARGET GLOBAL gtk+-3.0)
endif()
if(NOT TARGET PkgConfig::VT_KEYBINDER)
  pkg_check_modules(VT_KEYBINDER REQUIRED IMPORTED_TARGET GLOBAL keybinder-3.0 x11)
endif()

vt_library(NAME vt_webshell_shortcuts
  SOURCES shortcuts_parse.cpp shortcuts_keybinder.cpp
  LIBS PkgConfig::VT_KEYBINDER
  PUBLIC_LIBS vt_base vt_base PkgConfig::VT_GTK3)

vt_test(NAME vt_webshell_shortcuts_test
  SOURCES shortcuts_test.cpp
  LIBS vt_webshell_shortcuts vt_platform_shell_exec PkgConfig::VT_KEYBINDER
  LABELS gui
  # A global key combination can be grabbed by one program of a display at a time.
  RESOURCE_LOCK vt_hotkeys)
target_compile_definitions(vt_webshell_shortcuts_test PRIVATE
  VT_LSAN_SUPPRESSIONS="${PROJECT_SOURCE_DIR}/cmake/lsan.supp")
