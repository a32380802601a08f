# The engine's process-wide tables and records: paths, identities, the file index, the path
# sets, the change feed's records, activities and recent uploads, quota state, held deletions,
# and the parts the engine is put together from.
find_package(nlohmann_json 3 REQUIRED)

vt_library(NAME vt_sync_tables
  SOURCES paths.cpp json_records.cpp identity.cpp file_index.cpp path_sets.cpp change_records.cpp
          local_helpers.cpp activities.cpp quota_state.cpp engine_parts.cpp
          recent_hydrations.cpp format_size.cpp
  PUBLIC_LIBS vt_base vt_core_log vt_core_settings nlohmann_json::nlohmann_json
  LIBS vt_core_utf8 vt_core_i18n vt_core_notify vt_core_launch vt_platform_cloud_files)

vt_test(NAME vt_sync_tables_test
  SOURCES paths_test.cpp identity_test.cpp file_index_test.cpp path_sets_test.cpp change_records_test.cpp local_helpers_test.cpp
          activities_test.cpp
  LIBS vt_sync_tables vt_core_i18n vt_core_log vt_core_notify vt_core_launch vt_platform_cloud_files)

# The copy after an upload through the real clipboard (a private X server of its own).
vt_test(NAME vt_sync_recent_clipboard_test
  SOURCES recent_clipboard_test.cpp
  LIBS vt_sync_tables vt_core_launch vt_core_notify vt_webshell_clipboard
  LABELS gui
  # One clipboard per display: two clipboard tests at once read each other's texts.
  RESOURCE_LOCK vt_clipboard)
target_compile_definitions(vt_sync_recent_clipboard_test PRIVATE
  VT_LSAN_SUPPRESSIONS="${PROJECT_SOURCE_DIR}/cmake/lsan.supp")
