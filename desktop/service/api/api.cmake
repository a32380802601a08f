# The blocking service client: the program's client settings and api_call.
find_package(CURL REQUIRED)
find_package(nlohmann_json 3 REQUIRED)

vt_library(NAME vt_service_api
  SOURCES api_client.cpp api_call.cpp
  LIBS vt_core_i18n vt_sync_session
  PUBLIC_LIBS vt_service_transport vt_base nlohmann_json::nlohmann_json)

vt_test(NAME vt_service_api_test
  SOURCES api_transport_test.cpp api_call_test.cpp
  LIBS vt_service_api vt_devservice vt_sync_session vt_core_i18n CURL::libcurl)
