# The answers to held deletions, through the dispatcher, against the development service.
vt_test(NAME vt_commands_held_deletes_test
  SOURCES held_delete_commands_test.cpp
  LIBS vt_commands_dispatcher vt_sync_mirror vt_sync_tables vt_sync_session vt_devservice vt_core_settings
       vt_core_i18n vt_core_log vt_platform_credentials vt_platform_registry vt_platform_cloud_files
       vt_sync_bandwidth_schedule vt_webshell_autostart vt_webshell_opener vt_webshell_shortcuts)
