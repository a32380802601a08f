# Batched copying of the links that the file manager's link verbs ask for.
vt_library(NAME vt_shell_link_copy
  SOURCES link_copy.cpp
  PUBLIC_LIBS vt_core_app vt_core_launch
  LIBS vt_core_settings vt_core_utf8 vt_core_i18n vt_core_log vt_core_notify vt_service_api vt_sync_tables)

vt_test(NAME vt_shell_link_copy_test
  SOURCES link_copy_test.cpp
  LIBS vt_shell_link_copy vt_core_launch vt_core_settings vt_core_log vt_sync_tables vt_sync_paths vt_platform_cloud_files
       vt_platform_credentials)
