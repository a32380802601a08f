# From the service to the folder: the change feed's changes applied to the sync folder (feed ->
# apply), the single-file placeholder operations (placeholder), and the download that answers a
# fetch (fetch).
# Owns nothing of its own between calls. Writes FILE_INDEX, the identity cache, LOCAL_EDITS,
# SELF_CHANGES (marks) and RECENT_HYDRATIONS; takes OWN_CHANGES; reads QUEUED_DELETES, DELETING,
# SESSION and DOWNLOAD_LIMIT; reports into ACTIVITIES.
find_package(CURL REQUIRED)

vt_library(NAME vt_sync_server_to_folder
  SOURCES local_names.cpp placeholder_ops.cpp apply_changes.cpp hydrate.cpp hydrate_handover.cpp
  PUBLIC_LIBS vt_sync_tables vt_base
  LIBS vt_sync_engine vt_sync_session vt_core_i18n vt_core_log vt_service_api vt_upload_exclusions
       vt_upload_prepare vt_platform_cloud_files vt_sync_activities vt_sync_engine_parts CURL::libcurl)

vt_test(NAME vt_sync_server_to_folder_test
  SOURCES placeholder_ops_test.cpp apply_changes_test.cpp hydrate_test.cpp hydrate_handover_test.cpp
  LIBS vt_sync_server_to_folder vt_sync_engine vt_sync_tables vt_sync_session vt_core_i18n vt_core_log
       vt_service_api vt_upload_exclusions vt_upload_prepare vt_platform_cloud_files vt_devservice)

vt_test(NAME vt_sync_server_to_folder_engine_test
  SOURCES server_to_folder_engine_test.cpp
  LIBS vt_sync_server_to_folder vt_sync_engine vt_sync_tables vt_sync_session vt_core_settings vt_core_accounts
       vt_core_keystore vt_core_log vt_core_i18n vt_service_api vt_platform_cloud_files vt_platform_credentials
       vt_devservice)

# A page of the change feed, each record taken to its place in the folder (cmake/VtFuzz.cmake).
vt_fuzz_target(NAME change_feed
  SOURCES local_names.cpp ../paths/paths.cpp ../tables/change_records.cpp ../tables/json_records.cpp
          ../tables/identity_blob.cpp ../../core/settings/settings_json_reader.cpp ../../core/settings/utf8.cpp
  LINK -licuuc)
