# The program vtcdn-setup: its start (a window, or the package on the terminal without a display).
find_package(PkgConfig REQUIRED)
if(NOT TARGET PkgConfig::VT_GTK3)
  pkg_check_modules(VT_GTK3 REQUIRED IMPORTED_TARGET GLOBAL gtk+-3.0)
endif()

vt_library(NAME vt_setup_main
  SOURCES setup_main.cpp
  PUBLIC_LIBS vt_setup_unpack
  LIBS vt_setup_system_services vt_setup_config vt_setup_folder_picker vt_setup_terminal_run
       vt_webshell_dialogs vt_ui_pages PkgConfig::VT_GTK3)

vt_program(NAME vtcdn-setup
  SOURCES main.cpp
  LIBS vt_setup_main vt_setup_packages)
set_target_properties(vtcdn-setup PROPERTIES RUNTIME_OUTPUT_DIRECTORY "${PROJECT_BINARY_DIR}/setup")
vt_stamp_version(vtcdn-setup)
