# The conflicts page's commands: the list, and settling one conflict.
find_package(OpenSSL REQUIRED COMPONENTS Crypto)
vt_library(NAME vt_commands_conflicts
  SOURCES conflict_commands.cpp conflict_resolve.cpp
  PUBLIC_LIBS vt_core_app vt_webshell vt_platform_cloud_files vt_commands_page_services
  LIBS vt_sync_local_changes vt_sync_uploads vt_sync_tables vt_core_i18n vt_core_log OpenSSL::Crypto)

vt_test(NAME vt_commands_conflicts_test
  SOURCES conflict_commands_test.cpp
  LIBS vt_commands_conflicts vt_sync_local_changes vt_sync_tables vt_core_launch vt_core_accounts
       vt_core_i18n vt_platform_cloud_files)

vt_test(NAME vt_commands_conflict_resolve_test
  SOURCES conflict_resolve_test.cpp
  LIBS vt_commands_dispatcher vt_commands_conflicts vt_sync_local_changes vt_sync_tables vt_core_launch
       vt_core_accounts vt_core_settings vt_core_i18n vt_core_log vt_platform_credentials vt_platform_registry
       vt_platform_cloud_files vt_sync_bandwidth_schedule vt_webshell_autostart vt_webshell_opener
       vt_webshell_shortcuts)

vt_test(NAME vt_commands_conflict_resolve_engine_test
  SOURCES conflict_resolve_engine_test.cpp
  LIBS vt_commands_conflicts vt_commands_versions vt_sync_engine vt_sync_server_to_folder vt_sync_mirror vt_sync_uploads
       vt_sync_local_changes vt_sync_tables vt_core_settings vt_core_accounts vt_core_keystore vt_core_log
       vt_core_notify vt_core_i18n vt_core_launch vt_service_api vt_upload_exclusions vt_platform_cloud_files
       vt_platform_credentials vt_devservice)
