# The page-command dispatcher of the desktop client.
vt_library(NAME vt_commands_dispatcher
  SOURCES dispatcher.cpp i18n_info.cpp
  PUBLIC_LIBS vt_core_app vt_webshell
  LIBS vt_core_update_worker vt_service_accounts_commands vt_service_sign_in vt_core_settings vt_core_i18n)

vt_test(NAME vt_commands_dispatcher_test
  SOURCES dispatcher_test.cpp
  LIBS vt_commands_dispatcher vt_platform_credentials)
target_compile_definitions(vt_commands_dispatcher_test PRIVATE
  VT_PAGE_CONTRACTS="${PROJECT_SOURCE_DIR}/tests/pages/contracts")
