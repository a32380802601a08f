# Selecting the active account in a record and for the whole program.
# Owns no state of its own: it clears SESSION (the new account's start puts its key in place),
# sets upload::STRIP_META_ON and the hidden domains from the new account's settings, and stops and starts
# the engine through its handle.
vt_library(NAME vt_sync_accounts_switch
  SOURCES accounts_switch.cpp
  PUBLIC_LIBS vt_core_app vt_core_settings
  LIBS vt_core_accounts vt_core_i18n vt_core_log vt_sync_engine vt_sync_session vt_service_host vt_upload_exclusions vt_upload_prepare)

vt_test(NAME vt_sync_accounts_switch_test
  SOURCES accounts_switch_test.cpp
  LIBS vt_sync_accounts_switch vt_sync_engine vt_sync_session vt_core_settings vt_core_accounts vt_upload_prepare
       vt_core_i18n vt_core_log vt_upload_exclusions vt_platform_credentials)
