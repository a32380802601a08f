# Start and stop of the sync engine.
vt_library(NAME vt_sync_engine
  SOURCES engine.cpp
  PUBLIC_LIBS vt_core_app vt_sync_session
  LIBS vt_core_settings)

vt_test(NAME vt_sync_engine_test
  SOURCES engine_test.cpp
  LIBS vt_sync_engine vt_core_settings vt_platform_credentials)
