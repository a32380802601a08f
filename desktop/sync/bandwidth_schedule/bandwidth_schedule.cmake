# The speed schedule and the speed limits it publishes.
# Owns the schedule's step; writes UPLOAD_LIMIT and DOWNLOAD_LIMIT.
vt_library(NAME vt_sync_bandwidth_schedule
  SOURCES bandwidth_schedule.cpp
  PUBLIC_LIBS vt_base vt_core_settings)

vt_test(NAME vt_sync_bandwidth_schedule_test
  SOURCES bandwidth_schedule_test.cpp
  LIBS vt_sync_bandwidth_schedule)
