# Opening addresses, files and folders with the desktop's default programs.
find_package(PkgConfig REQUIRED)
if(NOT TARGET PkgConfig::VT_GIO)
  pkg_check_modules(VT_GIO REQUIRED IMPORTED_TARGET GLOBAL gio-2.0)
endif()

vt_library(NAME vt_webshell_opener
  SOURCES opener.cpp
  PUBLIC_LIBS vt_base vt_base vt_platform_shell_exec PkgConfig::VT_GIO)

vt_test(NAME vt_webshell_opener_test
  SOURCES opener_test.cpp
  LIBS vt_webshell_opener)
