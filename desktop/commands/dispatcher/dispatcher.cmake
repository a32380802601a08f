# The page-command dispatcher of the desktop client: the command table, the router filled with
# every served command's body, and the seams that connect the bodies to the sync engine.
vt_library(NAME vt_commands_dispatcher
  SOURCES dispatcher.cpp command_table.cpp page_commands.cpp engine_seams.cpp send_commands.cpp shot_commands.cpp
  PUBLIC_LIBS vt_core_app vt_webshell vt_webshell_shortcuts vt_sync_bandwidth_schedule vt_platform_cloud_files
              vt_commands_page_services
  LIBS vt_commands_about vt_commands_settings vt_commands_sync_folder vt_commands_files vt_commands_held_deletes
       vt_commands_conflicts vt_commands_service_lists vt_commands_versions vt_core_update_worker vt_service_accounts_commands vt_service_sign_in vt_service_host
       vt_core_settings vt_core_utf8 vt_core_i18n vt_core_log vt_core_notify vt_core_launch vt_sync_engine
       vt_sync_mirror vt_upload_prepare vt_webshell_autostart vt_webshell_opener vt_webshell_dialogs
       vt_shell_link_copy vt_shell_updates vt_shell_tray vt_upload_exclusions vt_sync_tables
       vt_shell_qr vt_shell_send vt_shell_screenshot)

vt_test(NAME vt_commands_dispatcher_test
  SOURCES dispatcher_test.cpp
  LIBS vt_commands_dispatcher vt_platform_credentials)
target_compile_definitions(vt_commands_dispatcher_test PRIVATE
  VT_PAGE_CONTRACTS="${PROJECT_SOURCE_DIR}/tests/pages/contracts")

vt_test(NAME vt_commands_test
  SOURCES page_commands_test.cpp engine_seams_test.cpp
  LIBS vt_commands_dispatcher vt_commands_about vt_core_settings vt_core_i18n vt_core_log vt_core_notify vt_core_launch
       vt_sync_bandwidth_schedule vt_sync_engine vt_sync_session vt_service_host vt_upload_prepare vt_devservice
       vt_platform_credentials vt_platform_registry vt_platform_cloud_files vt_webshell_autostart vt_webshell_opener
       vt_webshell_shortcuts)

vt_test(NAME vt_commands_contract_test
  SOURCES contract_test.cpp
  LIBS vt_commands_dispatcher vt_shell_screenshot vt_sync_local_changes vt_core_settings vt_core_accounts vt_core_i18n vt_core_log vt_core_launch vt_platform_credentials
       vt_sync_bandwidth_schedule vt_sync_engine vt_sync_tables vt_sync_session vt_service_api vt_devservice
       vt_platform_registry vt_platform_cloud_files vt_webshell_autostart vt_webshell_opener vt_webshell_shortcuts)
target_compile_definitions(vt_commands_contract_test PRIVATE
  VT_CONTRACTS_DIR="${PROJECT_SOURCE_DIR}/tests/pages/contracts")
