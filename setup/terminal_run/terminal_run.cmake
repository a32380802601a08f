# The setup without a display: the package of the existing scope run on the terminal.
vt_library(NAME vt_setup_terminal_run
  SOURCES terminal_run.cpp
  PUBLIC_LIBS vt_setup_unpack vt_platform_registry vt_platform_shell_exec vt_base
  LIBS vt_setup_commands vt_setup_existing_install)

vt_test(NAME vt_setup_terminal_run_test
  SOURCES terminal_run_test.cpp
  LIBS vt_setup_terminal_run vt_packaging_product)
