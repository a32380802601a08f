# The file manager's verbs of the program: the registry layer's keys, the menus of the desktop's
# file managers (GNOME Files, Nemo, Dolphin, Thunar) and shell.json, written from one table;
# removed by the uninstall switches.
find_package(PkgConfig REQUIRED)
pkg_check_modules(VT_VERBS_GLIB REQUIRED IMPORTED_TARGET glib-2.0)
find_package(LibXml2 REQUIRED)
find_package(nlohmann_json 3 REQUIRED)

vt_library(NAME vt_shell_verbs
  SOURCES shell_verbs.cpp verb_table.cpp file_manager_menus.cpp
  PUBLIC_LIBS vt_platform_registry vt_base
  LIBS vt_core_i18n PkgConfig::VT_VERBS_GLIB LibXml2::LibXml2 nlohmann_json::nlohmann_json)

vt_library(NAME vt_shell_menu
  SOURCES shell_menu.cpp
  PUBLIC_LIBS vt_shell_verbs vt_core_app
  LIBS vt_core_settings vt_core_i18n vt_core_log)

vt_test(NAME vt_shell_verbs_test
  SOURCES shell_verbs_test.cpp
  LIBS vt_shell_menu vt_shell_verbs vt_core_settings vt_core_i18n vt_core_log vt_platform_registry vt_platform_credentials
       PkgConfig::VT_VERBS_GLIB LibXml2::LibXml2)
