# Upload host routing: direct upload host or the API base after the direct host failed.
vt_library(NAME vt_service_host
  SOURCES host_routing.cpp
  LIBS vt_core_i18n vt_core_log
  PUBLIC_LIBS vt_service_api vt_base)

vt_test(NAME vt_service_host_test
  SOURCES host_routing_test.cpp
  LIBS vt_service_host vt_service_api vt_devservice vt_core_log)
