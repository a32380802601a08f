# The activity log.
find_package(nlohmann_json 3 REQUIRED)
vt_library(NAME vt_core_log
  SOURCES log.cpp
  PUBLIC_LIBS vt_base nlohmann_json::nlohmann_json)

vt_test(NAME vt_core_log_test
  SOURCES log_test.cpp
  LIBS vt_core_log)
