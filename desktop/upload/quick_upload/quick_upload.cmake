# Quick upload of content held in memory.
find_package(CURL REQUIRED)
find_package(nlohmann_json 3 REQUIRED)

vt_library(NAME vt_upload_quick
  SOURCES quick_upload.cpp
  PUBLIC_LIBS vt_base vt_service_host
  LIBS vt_service_api vt_service_transport vt_sync_session vt_core_i18n vt_upload_single nlohmann_json::nlohmann_json CURL::libcurl)

vt_test(NAME vt_upload_quick_test
  SOURCES quick_upload_test.cpp
  LIBS vt_upload_quick vt_service_host vt_service_api vt_devservice vt_sync_session vt_core_i18n vt_core_log)
