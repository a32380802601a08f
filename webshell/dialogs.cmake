# File dialogs: open several files, save one, pick a folder.
find_package(PkgConfig REQUIRED)
if(NOT TARGET PkgConfig::VT_GTK3)
  pkg_check_modules(VT_GTK3 REQUIRED IMPORTED_TARGET GLOBAL gtk+-3.0)
endif()

vt_library(NAME vt_webshell_dialogs
  SOURCES dialogs_gtk.cpp
  PUBLIC_LIBS vt_base vt_base PkgConfig::VT_GTK3)

vt_test(NAME vt_webshell_dialogs_test TIMEOUT 300
  SOURCES dialogs_test.cpp
  LIBS vt_webshell_dialogs
  LABELS gui
  # Each case finds its dialog among the display's windows and answers it.
  RESOURCE_LOCK vt_display_focus)
target_compile_definitions(vt_webshell_dialogs_test PRIVATE
  VT_LSAN_SUPPRESSIONS="${PROJECT_SOURCE_DIR}/cmake/lsan.supp")
