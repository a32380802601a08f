# The engine's shared records, which every module of the sync reads: identities and the identity
# cache, the file index, the change feed's records with LOCAL_EDITS, the records of local
# deletions with the held ones, quota state, recent hydrations, the engine's flags and the
# records of its status and handle. They share a folder because each is one lock (or atomic)
# over one piece of the engine's state, read and written by several modules above, and none
# calls a module of the sync above it.
# Owns FILE_INDEX, the identity cache, LOCAL_EDITS, the held deletions, QUOTA_STATE,
# RECENT_HYDRATIONS and the flags of engine_flags.h; touches nothing above them.
find_package(nlohmann_json 3 REQUIRED)

vt_library(NAME vt_sync_tables
  SOURCES json_records.cpp identity_blob.cpp identity.cpp file_index.cpp change_records.cpp local_helpers.cpp quota_state.cpp
          recent_hydrations.cpp
  PUBLIC_LIBS vt_base vt_sync_paths vt_core_log vt_core_settings nlohmann_json::nlohmann_json
  LIBS vt_core_utf8 vt_core_i18n vt_platform_cloud_files)

vt_test(NAME vt_sync_tables_test
  SOURCES identity_test.cpp file_index_test.cpp change_records_test.cpp local_helpers_test.cpp
  LIBS vt_sync_tables vt_core_i18n vt_core_log vt_platform_cloud_files)

# The identity blobs of placeholders (cmake/VtFuzz.cmake).
vt_fuzz_target(NAME identity
  SOURCES identity_blob.cpp json_records.cpp ../../core/settings/settings_json_reader.cpp
  MAX_LEN 8192)
