# Desktop notifications of the client: notify, notify_once and the notifier.
vt_library(NAME vt_core_notify
  SOURCES notify.cpp
  PUBLIC_LIBS vt_base vt_platform_notifications)

vt_test(NAME vt_core_notify_test
  SOURCES notify_test.cpp
  LIBS vt_core_notify)
