# The client's orderly end: the engine stopped (the mount down, the files back) before the
# main loop ends, on the signals a session or a terminal sends.
find_package(PkgConfig REQUIRED)
pkg_check_modules(VT_CORE_QUIT_GLIB REQUIRED IMPORTED_TARGET glib-2.0)
vt_library(NAME vt_core_quit
  SOURCES quit.cpp
  PUBLIC_LIBS vt_core_app vt_base
  LIBS vt_sync_engine PkgConfig::VT_CORE_QUIT_GLIB)

vt_test(NAME vt_core_quit_test
  SOURCES quit_test.cpp
  LIBS vt_core_quit PkgConfig::VT_CORE_QUIT_GLIB)
