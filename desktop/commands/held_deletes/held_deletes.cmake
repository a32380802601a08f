# The user's answer to deletions the delete guard held: let them go to the service's trash, or
# bring the files back from the service.
vt_library(NAME vt_commands_held_deletes
  SOURCES held_delete_commands.cpp
  PUBLIC_LIBS vt_commands_page_services
  LIBS vt_sync_mirror vt_sync_tables vt_sync_engine_parts vt_sync_session vt_core_i18n vt_core_log)

# The answers through the dispatcher, against the development service.
vt_test(NAME vt_commands_held_deletes_test
  SOURCES held_delete_commands_test.cpp
  LIBS vt_commands_dispatcher vt_commands_held_deletes vt_sync_mirror vt_sync_tables vt_sync_session vt_devservice vt_core_settings
       vt_core_i18n vt_core_log vt_platform_credentials vt_platform_registry vt_platform_cloud_files
       vt_sync_bandwidth_schedule vt_webshell_autostart vt_webshell_opener vt_webshell_shortcuts)
