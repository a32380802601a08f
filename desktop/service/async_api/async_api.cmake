# The HTTP client of the commands that the user waits on, on the shared transport.
find_package(ICU REQUIRED COMPONENTS uc)
find_package(nlohmann_json 3 REQUIRED)

vt_library(NAME vt_service_async_api
  SOURCES async_api.cpp
  PUBLIC_LIBS vt_service_transport vt_base nlohmann_json::nlohmann_json
  LIBS vt_core_i18n ICU::uc)

vt_test(NAME vt_service_async_api_test
  SOURCES async_api_test.cpp
  LIBS vt_service_async_api vt_core_i18n vt_devservice)
