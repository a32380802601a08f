# The parts the engine is put together from: the cloud-files layer it acts through and the steps
# the other modules fill in; and the test support that fills them for a test.
# Owns the engine's parts (filled by start-up and by the modules that build the steps); touches
# no other engine state.
vt_library(NAME vt_sync_engine_parts
  SOURCES engine_parts.cpp
  PUBLIC_LIBS vt_sync_tables vt_base vt_core_settings
  LIBS vt_core_i18n vt_core_log vt_platform_cloud_files)
