# The sync folder's commands: moving it to another folder, hiding domains from it and showing
# them again, and the placeholder walk both clear the old folder with.
vt_library(NAME vt_commands_sync_folder
  SOURCES sync_folder_move.cpp domain_visibility.cpp placeholder_walk.cpp
  PUBLIC_LIBS vt_commands_page_services vt_core_app vt_platform_cloud_files
  LIBS vt_sync_engine vt_core_settings vt_core_i18n vt_core_log vt_upload_prepare)

vt_test(NAME vt_commands_folder_test
  SOURCES sync_folder_move_test.cpp domain_visibility_test.cpp
  LIBS vt_commands_dispatcher vt_commands_sync_folder vt_core_settings vt_core_i18n vt_core_log vt_sync_engine
       vt_sync_session vt_sync_bandwidth_schedule vt_devservice vt_platform_credentials vt_platform_registry
       vt_platform_cloud_files vt_webshell_autostart vt_webshell_opener vt_webshell_shortcuts)
