# Local changes mirrored on the service: renames and moves of files and folders, the delete guard,
# the service's trash, the cleanup of emptied folders and uploads whose file moved meanwhile.
# Owns the delete guard's batch and the short threads of local changes (local_threads). Writes
# FILE_INDEX, the identity cache, the held deletions, OWN_CHANGES (notes), QUEUED_DELETES and
# DELETING; reads SELF_CHANGES, SESSION and DELETE_GUARD_LIMIT; sets WAKE and CURSOR_RESET;
# reports into ACTIVITIES and RECENT.
find_package(nlohmann_json 3 REQUIRED)

vt_library(NAME vt_sync_mirror
  SOURCES service_moves.cpp server_trash.cpp empty_folders.cpp local_threads.cpp delete_guard.cpp
          rename_remark.cpp editor_backup.cpp desktop_trash.cpp local_rename.cpp folder_rename.cpp rename_during_upload.cpp mirror_parts.cpp
  PUBLIC_LIBS vt_sync_tables vt_sync_session
  LIBS vt_core_i18n vt_core_log vt_core_notify vt_core_utf8 vt_service_api vt_platform_cloud_files
       vt_upload_single vt_sync_activities vt_sync_engine_parts nlohmann_json::nlohmann_json)

vt_test(NAME vt_sync_mirror_test
  SOURCES local_rename_test.cpp delete_guard_test.cpp folder_rename_test.cpp rename_during_upload_test.cpp
  LIBS vt_sync_mirror vt_sync_engine vt_sync_tables vt_sync_session vt_devservice_api_fixture vt_core_i18n
       vt_core_log vt_core_notify vt_platform_cloud_files)

# Held deletions across a restart of the real engine, with the steps from the service to the folder.
vt_test(NAME vt_sync_mirror_engine_test
  SOURCES delete_guard_engine_test.cpp
  LIBS vt_sync_mirror vt_sync_server_to_folder vt_sync_engine vt_sync_tables vt_sync_session vt_core_settings
       vt_core_accounts vt_core_keystore vt_core_log vt_core_i18n vt_platform_cloud_files vt_platform_credentials
       vt_devservice)
