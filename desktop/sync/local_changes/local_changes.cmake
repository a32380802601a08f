# Local change handling: the conflicts file, edit conflicts and the free-space worker, and the
# engine steps they fill; and whether a local file holds what the service stores.
# Owns the conflicts file (under CONFLICTS_LOCK) and the free-space worker of a run. Writes
# FILE_INDEX, LOCAL_EDITS (set aside), SELF_CHANGES (marks) and RECENT_HYDRATIONS; reads
# SESSION, FREE_AFTER_DAYS and FREE_SPACE_RUN_NOW; sets WAKE and CURSOR_RESET.
find_package(nlohmann_json 3 REQUIRED)
find_package(OpenSSL REQUIRED COMPONENTS Crypto)

# Whether a local file holds what the service stores (the local pass and the edit conflict ask).
vt_library(NAME vt_sync_content_match
  SOURCES content_match.cpp service_digest.cpp
  PUBLIC_LIBS vt_sync_tables vt_base
  LIBS vt_service_api vt_sync_session OpenSSL::Crypto nlohmann_json::nlohmann_json)

vt_library(NAME vt_sync_local_changes
  SOURCES conflicts_file.cpp edit_conflict.cpp free_space.cpp local_change_parts.cpp
  PUBLIC_LIBS vt_base vt_sync_tables
  LIBS vt_core_launch vt_core_accounts vt_core_settings vt_core_i18n vt_core_log vt_core_notify vt_core_utf8
       vt_service_async_api vt_platform_cloud_files vt_sync_content_match vt_sync_activities vt_sync_engine_parts
       nlohmann_json::nlohmann_json)

vt_test(NAME vt_sync_local_changes_test
  SOURCES conflicts_file_test.cpp edit_conflict_test.cpp free_space_test.cpp
  LIBS vt_sync_local_changes vt_sync_content_match vt_sync_tables vt_core_launch vt_core_accounts vt_core_settings vt_core_i18n vt_core_log
       vt_core_notify vt_platform_cloud_files)

# The edit conflict against the development service, which holds the other device's version.
vt_test(NAME vt_sync_edit_conflict_service_test
  SOURCES edit_conflict_service_test.cpp
  LIBS vt_sync_local_changes vt_sync_content_match vt_sync_session vt_sync_tables vt_devservice_api_fixture
       vt_core_launch vt_core_accounts vt_core_i18n vt_core_log vt_core_notify vt_platform_cloud_files)

# The reply of POST /file/hash (cmake/VtFuzz.cmake).
vt_fuzz_target(NAME file_hash SOURCES service_digest.cpp)
