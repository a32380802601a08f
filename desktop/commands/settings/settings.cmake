# The settings page's setters: every setting through update_settings, the global hotkeys, pause
# and resume, the speed schedule, the interface language and the start with the desktop.
vt_library(NAME vt_commands_settings
  SOURCES setting_commands.cpp hotkeys.cpp pause_commands.cpp schedule_command.cpp language_commands.cpp
          autostart_command.cpp
  PUBLIC_LIBS vt_commands_page_services vt_core_app
  LIBS vt_core_settings vt_core_i18n vt_core_log vt_core_notify vt_core_launch vt_service_host vt_upload_prepare
       vt_webshell_autostart vt_webshell_shortcuts vt_sync_bandwidth_schedule)

vt_test(NAME vt_commands_settings_test
  SOURCES setting_commands_test.cpp
  LIBS vt_commands_dispatcher vt_commands_settings vt_core_settings vt_core_i18n vt_core_log vt_core_notify
       vt_core_launch vt_sync_bandwidth_schedule vt_service_host vt_upload_prepare vt_platform_credentials
       vt_platform_registry vt_webshell_autostart vt_webshell_opener vt_webshell_shortcuts)

vt_test(NAME vt_commands_hotkeys_test
  SOURCES hotkeys_test.cpp
  LIBS vt_commands_dispatcher vt_commands_settings vt_core_log vt_webshell_shortcuts vt_platform_shell_exec
       vt_sync_bandwidth_schedule
  LABELS gui
  # A global key combination can be grabbed by one program of a display at a time.
  RESOURCE_LOCK vt_hotkeys)
target_compile_definitions(vt_commands_hotkeys_test PRIVATE
  VT_LSAN_SUPPRESSIONS="${PROJECT_SOURCE_DIR}/cmake/lsan.supp")
