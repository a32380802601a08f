# Start with the desktop session: the Run value in the registry layer and an XDG autostart entry.
find_package(PkgConfig REQUIRED)
if(NOT TARGET PkgConfig::VT_GLIB)
  pkg_check_modules(VT_GLIB REQUIRED IMPORTED_TARGET GLOBAL glib-2.0)
endif()

vt_library(NAME vt_webshell_autostart
  SOURCES autostart.cpp
  PUBLIC_LIBS vt_base vt_base vt_platform_registry)

vt_test(NAME vt_webshell_autostart_test
  SOURCES autostart_test.cpp
  LIBS vt_webshell_autostart PkgConfig::VT_GLIB)
