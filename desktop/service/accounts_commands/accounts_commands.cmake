# Account status, quota, sign-out, account removal, the account list, adding and switching.
find_package(ICU REQUIRED COMPONENTS uc)

vt_library(NAME vt_service_accounts_commands
  SOURCES accounts_commands.cpp status.cpp quota.cpp sign_out.cpp
  PUBLIC_LIBS vt_service_async_api vt_core_app
  LIBS vt_service_sign_in vt_sync_accounts_switch vt_sync_engine vt_core_settings vt_core_accounts
       vt_core_i18n ICU::uc)

vt_test(NAME vt_service_accounts_commands_test
  SOURCES accounts_commands_test.cpp status_test.cpp quota_test.cpp sign_out_test.cpp
  LIBS vt_service_accounts_commands vt_service_sign_in vt_sync_accounts_switch vt_core_settings
       vt_core_accounts vt_core_log vt_core_i18n vt_sync_engine vt_sync_session vt_devservice
       vt_platform_credentials vt_platform_cloud_files)
