# The versions page's commands: the versions of one file, one of them saved into a file the
# user chooses (streamed to disk), or made the file's current content again.
vt_library(NAME vt_commands_versions
  SOURCES version_commands.cpp version_download.cpp
  PUBLIC_LIBS vt_core_app vt_commands_page_services
  LIBS vt_service_api vt_sync_session vt_sync_tables vt_sync_mirror vt_platform_cloud_files vt_webshell_dialogs
       vt_core_i18n vt_core_log)

vt_test(NAME vt_commands_versions_test
  SOURCES version_commands_test.cpp
  LIBS vt_commands_dispatcher vt_commands_versions vt_sync_tables vt_sync_session vt_devservice vt_core_settings
       vt_core_i18n vt_core_log vt_platform_credentials vt_platform_registry vt_platform_cloud_files
       vt_sync_bandwidth_schedule vt_webshell_autostart vt_webshell_opener vt_webshell_shortcuts)
