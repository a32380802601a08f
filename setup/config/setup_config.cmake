# The setup program's shell configuration: its window, policy, grants and icon.
vt_library(NAME vt_setup_config
  SOURCES setup_config.cpp
  PUBLIC_LIBS vt_webshell vt_webshell_pages vt_base
  LIBS vt_webshell_image)

vt_test(NAME vt_setup_config_test
  SOURCES setup_config_test.cpp
  LIBS vt_setup_config vt_ui_pages vt_webshell_test_pages)
