# Folder to server: the local scan with its folder rules (scan), the local pass that uploads new
# and changed files and marks them in sync (pass -> upload -> mark in sync), and the engine's
# quota reading.
# Owns the scan's memory between passes. Writes FILE_INDEX paths, the identity cache,
# LOCAL_EDITS (put back), OWN_CHANGES (notes), QUOTA_STATE and RECENT; sets WAKE, CURSOR_RESET
# and QUOTA_REFRESH; reports into ACTIVITIES.
find_package(OpenSSL REQUIRED COMPONENTS Crypto)
find_package(nlohmann_json 3 REQUIRED)

vt_library(NAME vt_sync_uploads
  SOURCES local_scan.cpp local_pass.cpp quota_figures.cpp quota_reading.cpp
  PUBLIC_LIBS vt_sync_tables vt_base nlohmann_json::nlohmann_json
  LIBS vt_upload_single vt_upload_prepare vt_upload_exclusions vt_service_api vt_core_i18n vt_core_log
       vt_core_notify vt_core_utf8 vt_platform_cloud_files vt_sync_content_match vt_sync_activities vt_sync_engine_parts)

# A bound against hangs only: the pass's tests send files of the single-request limit (16 MiB)
# through the development service under the sanitizers, minutes on a loaded machine.
vt_test(NAME vt_sync_uploads_test TIMEOUT 600
  SOURCES local_scan_test.cpp local_pass_test.cpp quota_reading_test.cpp
  LIBS vt_sync_uploads vt_sync_tables vt_upload_single vt_upload_exclusions vt_service_api vt_service_host
       vt_devservice vt_core_i18n vt_core_log vt_core_notify vt_core_launch vt_core_utf8 vt_platform_cloud_files
       vt_sync_session)

# The real engine thread with these steps filled, against the development service.
vt_test(NAME vt_sync_uploads_engine_test
  SOURCES uploads_engine_test.cpp
  LIBS vt_sync_uploads vt_sync_engine vt_sync_tables vt_core_settings vt_core_accounts vt_core_keystore vt_core_log
       vt_core_notify vt_core_i18n vt_core_launch vt_service_api vt_upload_exclusions vt_platform_cloud_files
       vt_platform_credentials vt_devservice)

# The scan against the layer's real folder watch, in place and through the FUSE front.
vt_test(NAME vt_sync_local_scan_quiet_test
  SOURCES local_scan_quiet_test.cpp
  LIBS vt_sync_uploads vt_sync_tables vt_upload_exclusions vt_core_i18n vt_core_log vt_core_notify
       vt_platform_cloud_files_fuse
  TIMEOUT 180)

# Compiled on its own in a unity build: its file-local helpers share names with local_scan.cpp's.
set_source_files_properties(local_pass.cpp PROPERTIES SKIP_UNITY_BUILD_INCLUSION ON)

# The quota reply (cmake/VtFuzz.cmake).
vt_fuzz_target(NAME quota SOURCES quota_figures.cpp)
