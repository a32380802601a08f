# The main window's commands on single files: the search in the file index, showing a file in the
# file manager, a verb's page request, copying a text, and the signed link.
vt_library(NAME vt_commands_files
  SOURCES file_commands.cpp
  PUBLIC_LIBS vt_commands_page_services vt_core_app
  LIBS vt_sync_tables vt_core_settings vt_core_launch vt_core_i18n vt_service_api vt_shell_link_copy vt_webshell_opener)

vt_test(NAME vt_commands_file_test
  SOURCES file_commands_test.cpp
  LIBS vt_commands_dispatcher vt_commands_files vt_core_settings vt_core_i18n vt_core_log vt_core_launch vt_sync_tables
       vt_sync_session vt_sync_bandwidth_schedule vt_service_api vt_devservice vt_platform_credentials
       vt_platform_registry vt_platform_cloud_files vt_webshell_autostart vt_webshell_opener vt_webshell_shortcuts)
