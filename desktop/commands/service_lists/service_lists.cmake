# The service's lists as the trash and shares pages see them: one request per command, the
# reply handed on as it came.
vt_library(NAME vt_commands_service_lists
  SOURCES trash_commands.cpp share_commands.cpp
  PUBLIC_LIBS vt_core_app
  LIBS vt_commands_page_services vt_service_api vt_shell_link_copy vt_sync_tables vt_core_i18n vt_core_log)

vt_test(NAME vt_commands_service_lists_test
  SOURCES service_lists_test.cpp
  LIBS vt_commands_dispatcher vt_commands_service_lists vt_sync_tables vt_sync_session vt_devservice vt_core_settings
       vt_core_i18n vt_core_log vt_platform_credentials vt_platform_registry vt_platform_cloud_files
       vt_sync_bandwidth_schedule vt_webshell_autostart vt_webshell_opener vt_webshell_shortcuts)
