# The conflicts page's list command.
vt_library(NAME vt_commands_conflicts
  SOURCES conflict_commands.cpp
  PUBLIC_LIBS vt_core_app vt_webshell vt_platform_cloud_files
  LIBS vt_sync_local_changes vt_sync_tables vt_core_i18n)

vt_test(NAME vt_commands_conflicts_test
  SOURCES conflict_commands_test.cpp
  LIBS vt_commands_conflicts vt_sync_local_changes vt_sync_tables vt_core_launch vt_core_accounts
       vt_core_i18n vt_platform_cloud_files)
