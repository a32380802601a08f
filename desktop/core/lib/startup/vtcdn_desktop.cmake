# The program vtcdn-desktop: the process entry with its uninstall modes, and the start-up of
# the normal client. scripts/run starts it from build/<preset>/desktop.
vt_library(NAME vt_core_startup
  SOURCES startup.cpp entry.cpp sync_roots.cpp
  PUBLIC_LIBS vt_core_launch vt_base
  LIBS vt_core_quit vt_core_account_settings vt_config_shell vt_ui_pages vt_commands_dispatcher vt_core_update_worker vt_core_settings
       vt_core_i18n vt_core_keystore vt_core_notify vt_sync_engine vt_sync_server_to_folder vt_sync_tables vt_sync_local_changes
       vt_sync_folder_mount vt_sync_uploads vt_upload_resumable vt_sync_mirror vt_shell_link_copy vt_shell_menu vt_shell_send vt_shell_screenshot vt_shell_tray_icon vt_shell_tray
       vt_commands_settings vt_commands_about
       vt_shell_uninstall vt_sync_monitor vt_platform_cloud_files vt_platform_known_folders vt_platform_notifications
       vt_platform_registry vt_platform_screen_capture vt_platform_shell_exec vt_webshell vt_webshell_clipboard vt_webshell_opener
       vt_webshell_tray vt_webshell_autostart vt_webshell_shortcuts vt_webshell_dialogs)

vt_program(NAME vtcdn-desktop
  SOURCES main.cpp
  LIBS vt_core_startup)
set_target_properties(vtcdn-desktop PROPERTIES RUNTIME_OUTPUT_DIRECTORY "${PROJECT_BINARY_DIR}/desktop")
vt_stamp_version(vtcdn-desktop)
