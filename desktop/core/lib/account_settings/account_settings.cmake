# The process-wide copies of per-account settings, applied at start and at every switch.
vt_library(NAME vt_core_account_settings
  SOURCES account_settings.cpp
  PUBLIC_LIBS vt_core_app vt_core_settings
  LIBS vt_service_host)

vt_test(NAME vt_core_account_settings_test
  SOURCES account_settings_test.cpp
  LIBS vt_core_account_settings vt_sync_accounts_switch vt_sync_engine vt_sync_session vt_service_host
       vt_core_settings vt_core_accounts vt_core_i18n vt_platform_credentials)
