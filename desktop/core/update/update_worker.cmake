# The background update worker and the update status record.
find_package(nlohmann_json 3 REQUIRED)
vt_library(NAME vt_core_update_worker
  SOURCES update_worker.cpp
  PUBLIC_LIBS vt_core_app nlohmann_json::nlohmann_json
  LIBS vt_core_settings vt_core_utf8 vt_shell_updates vt_sync_engine)

vt_test(NAME vt_core_update_worker_test
  SOURCES update_worker_test.cpp
  LIBS vt_core_update_worker vt_shell_updates vt_core_settings vt_platform_credentials)
