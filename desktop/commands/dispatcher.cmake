# The page-command dispatcher of the desktop client.
vt_library(NAME vt_commands_dispatcher
  SOURCES dispatcher.cpp
  PUBLIC_LIBS vt_core_app vt_webshell
  LIBS vt_core_update_worker vt_service_accounts_commands vt_service_sign_in)

vt_test(NAME vt_commands_dispatcher_test
  SOURCES dispatcher_test.cpp
  LIBS vt_commands_dispatcher vt_platform_credentials)
