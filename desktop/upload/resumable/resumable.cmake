# Resumable upload sessions: the process's sessions and their fingerprints, the session
# requests, and the upload of a large file in 8 MiB parts that continues where it stopped.
find_package(CURL REQUIRED)
find_package(nlohmann_json 3 REQUIRED)

vt_library(NAME vt_upload_sessions
  SOURCES upload_sessions.cpp resumable_requests.cpp
  PUBLIC_LIBS vt_base nlohmann_json::nlohmann_json)

vt_test(NAME vt_upload_sessions_test
  SOURCES resumable_requests_test.cpp
  LIBS vt_upload_sessions)

vt_library(NAME vt_upload_resumable
  SOURCES resumable.cpp
  PUBLIC_LIBS vt_base vt_sync_tables vt_sync_engine_parts vt_service_host vt_service_transport
  LIBS vt_sync_activities vt_upload_sessions vt_upload_single vt_upload_throttle vt_service_api vt_core_i18n vt_core_log CURL::libcurl)

vt_test(NAME vt_upload_resumable_test
  SOURCES resumable_test.cpp
  LIBS vt_upload_resumable vt_upload_sessions vt_sync_tables vt_service_host vt_service_api vt_devservice vt_sync_session
       vt_core_i18n vt_core_log)

# The session's start and status replies (cmake/VtFuzz.cmake).
vt_fuzz_target(NAME session_reply SOURCES resumable_requests.cpp)
