# The system clipboard: text, RGBA pictures and file-manager file lists.
find_package(PkgConfig REQUIRED)
if(NOT TARGET PkgConfig::VT_GTK3)
  pkg_check_modules(VT_GTK3 REQUIRED IMPORTED_TARGET GLOBAL gtk+-3.0)
endif()

vt_library(NAME vt_webshell_clipboard
  SOURCES clipboard_gtk.cpp
  PUBLIC_LIBS vt_base vt_base PkgConfig::VT_GTK3)

vt_test(NAME vt_webshell_clipboard_test
  SOURCES clipboard_test.cpp
  LIBS vt_webshell_clipboard
  LABELS gui
  # One clipboard per display: two of these at once read each other's texts.
  RESOURCE_LOCK vt_clipboard)
target_compile_definitions(vt_webshell_clipboard_test PRIVATE
  VT_LSAN_SUPPRESSIONS="${PROJECT_SOURCE_DIR}/cmake/lsan.supp")
