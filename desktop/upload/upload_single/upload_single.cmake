# The single upload request and the readers of the service's upload replies.
find_package(CURL REQUIRED)
find_package(nlohmann_json 3 REQUIRED)

vt_library(NAME vt_upload_single
  SOURCES upload_single.cpp upload_reply.cpp
  PUBLIC_LIBS vt_base vt_service_transport vt_service_host vt_upload_throttle nlohmann_json::nlohmann_json
  LIBS vt_service_api vt_core_i18n vt_core_utf8 CURL::libcurl)

vt_test(NAME vt_upload_single_test
  SOURCES upload_single_test.cpp
  LIBS vt_upload_single vt_service_api vt_devservice vt_core_log vt_core_i18n vt_sync_session)

# The service's answers to an upload (cmake/VtFuzz.cmake); the dictionaries come in as the
# translations are built.
vt_fuzz_target(NAME upload_reply
  SOURCES upload_reply.cpp ../../core/settings/utf8.cpp ../../core/i18n/i18n.cpp
          ../../core/i18n/i18n_system_languages.cpp ../../../base/translate.cpp ../../../base/dictionary.cpp
          "${PROJECT_BINARY_DIR}/generated/desktop/core/i18n_embedded.cpp"
  LINK -licuuc
  DEPENDS vt_i18n_files)
