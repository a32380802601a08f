# The sync engine: start, stop and the engine thread, the sync root and its callbacks, the
# change feed and the status snapshot.
# Owns the engine thread and its handle in AppState, the cloud-files callbacks' handlers and the
# feed's cursor. Reads and resets, at a run's start and end, SESSION, FILE_INDEX, the identity
# cache, LOCAL_EDITS, QUOTA_STATE, ACTIVITIES and RECENT; reads and clears PAUSED, WAKE,
# CURSOR_RESET, QUOTA_REFRESH and SERVER_FAILURES at its ticks; applies the settings' copies
# (upload::STRIP_META_ON, DELETE_GUARD_LIMIT, FREE_AFTER_DAYS) at a start.
find_package(nlohmann_json 3 REQUIRED)

vt_library(NAME vt_sync_engine
  SOURCES engine.cpp engine_run.cpp tick_loop.cpp sync_root.cpp cloud_callbacks.cpp change_feed.cpp snapshot.cpp
  PUBLIC_LIBS vt_core_app vt_sync_session vt_sync_tables vt_sync_engine_parts nlohmann_json::nlohmann_json
  LIBS vt_core_settings vt_core_accounts vt_core_i18n vt_core_log vt_core_notify vt_core_utf8 vt_service_api
       vt_service_host vt_upload_exclusions vt_upload_prepare vt_platform_cloud_files vt_sync_paths vt_sync_activities
       vt_sync_mounted_folder)

vt_test(NAME vt_sync_engine_test
  SOURCES tick_loop_test.cpp change_feed_test.cpp sync_root_test.cpp cloud_callbacks_test.cpp engine_test.cpp
          snapshot_test.cpp
  LIBS vt_sync_engine vt_sync_tables vt_sync_accounts_switch vt_core_settings vt_core_accounts vt_core_keystore vt_core_log vt_core_notify vt_core_i18n vt_core_launch vt_service_host
       vt_service_api vt_upload_exclusions vt_upload_prepare vt_platform_cloud_files vt_platform_credentials vt_devservice)

# A process of its own: the callbacks before any engine installed its handlers.
vt_test(NAME vt_sync_callbacks_uninstalled_test
  SOURCES cloud_callbacks_uninstalled_test.cpp
  LIBS vt_sync_engine vt_sync_tables vt_core_i18n vt_core_log vt_platform_cloud_files)
