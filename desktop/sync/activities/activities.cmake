# What the user is shown of the sync as it happens: the running activities, the recent uploads
# (with the link copied after an upload) and byte counts as log lines and notices give them.
# Owns ACTIVITIES and RECENT; reads SYNC_ROOT to show paths.
vt_library(NAME vt_sync_activities
  SOURCES activities.cpp format_size.cpp
  PUBLIC_LIBS vt_sync_tables vt_base
  LIBS vt_sync_paths vt_core_i18n vt_core_log vt_core_notify vt_core_launch)

vt_test(NAME vt_sync_activities_test
  SOURCES activities_test.cpp
  LIBS vt_sync_activities vt_core_i18n vt_core_log vt_core_notify vt_core_launch)

# The copy after an upload through the real clipboard (a private X server of its own).
vt_test(NAME vt_sync_recent_clipboard_test
  SOURCES recent_clipboard_test.cpp
  LIBS vt_sync_activities vt_core_launch vt_core_notify vt_webshell_clipboard
  LABELS gui
  # One clipboard per display: two clipboard tests at once read each other's texts.
  RESOURCE_LOCK vt_clipboard)
target_compile_definitions(vt_sync_recent_clipboard_test PRIVATE
  VT_LSAN_SUPPRESSIONS="${PROJECT_SOURCE_DIR}/cmake/lsan.supp")
