# The uninstall switches' work: removing the file manager's verbs, the silent clean-up, the
# launcher of the uninstaller copy, and the uninstaller window.
find_package(nlohmann_json 3 REQUIRED)

vt_library(NAME vt_shell_uninstall
  SOURCES uninstall_cleanup.cpp uninstall_launcher.cpp uninstall_window.cpp
  PUBLIC_LIBS vt_platform_registry vt_platform_private_folder vt_webshell vt_base vt_shell_verbs
  LIBS vt_core_settings vt_core_accounts nlohmann_json::nlohmann_json)

vt_test(NAME vt_shell_uninstall_test
  SOURCES uninstall_test.cpp
  LIBS vt_shell_uninstall vt_shell_verbs vt_platform_registry)
