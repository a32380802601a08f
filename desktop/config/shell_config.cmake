# The shell configuration of the desktop client: identity, the main window, the page policy,
# the pages' grant and the updater settings.
vt_library(NAME vt_config_shell
  SOURCES shell_config.cpp
  PUBLIC_LIBS vt_webshell vt_webshell_pages vt_base)

vt_test(NAME vt_config_shell_test
  SOURCES shell_config_test.cpp
  LIBS vt_config_shell vt_ui_pages)
