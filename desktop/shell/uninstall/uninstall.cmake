# The uninstall switches' work: removing the file manager's verbs, the silent clean-up, the
# launcher of the uninstaller copy, the uninstaller window with its commands, and the removal
# it runs.
find_package(nlohmann_json 3 REQUIRED)

vt_library(NAME vt_shell_uninstall
  SOURCES uninstall_cleanup.cpp uninstall_launcher.cpp uninstall_window.cpp uninstall_info.cpp uninstall_task.cpp
          remove_tree.cpp uninstall_sign_out.cpp
  PUBLIC_LIBS vt_platform_registry vt_platform_private_folder vt_platform_shell_exec vt_webshell vt_base vt_shell_verbs
  LIBS vt_core_settings vt_core_accounts vt_service_async_api nlohmann_json::nlohmann_json)

vt_test(NAME vt_shell_uninstall_test
  SOURCES uninstall_test.cpp uninstall_task_test.cpp uninstall_info_test.cpp remove_tree_test.cpp uninstall_commands_test.cpp
  LIBS vt_shell_uninstall vt_shell_verbs vt_platform_registry)
