# The setup page's commands (the shell's program commands of the setup window).
vt_embed_file(NAME vt_setup_eula_en SYMBOL vt_eula_en FILE "${PROJECT_SOURCE_DIR}/ui/eula/en.txt")
vt_embed_file(NAME vt_setup_eula_ru SYMBOL vt_eula_ru FILE "${PROJECT_SOURCE_DIR}/ui/eula/ru.txt")

vt_library(NAME vt_setup_commands
  SOURCES setup_commands.cpp
  LIBS vt_setup_eula_en vt_setup_eula_ru
  PUBLIC_LIBS vt_setup_job vt_webshell vt_base)

vt_test(NAME vt_setup_commands_test
  SOURCES setup_commands_test.cpp install_command_test.cpp
  LIBS vt_setup_commands vt_packaging_installer
  TIMEOUT 300)
target_compile_definitions(vt_setup_commands_test PRIVATE
  VT_TEST_PACKAGE="$<TARGET_FILE:vt_setup_test_package>"
  VT_EULA_RU="${PROJECT_SOURCE_DIR}/ui/eula/ru.txt" VT_EULA_EN="${PROJECT_SOURCE_DIR}/ui/eula/en.txt")
add_dependencies(vt_setup_commands_test vt_setup_test_package)

# The setup page's contracts (tests/pages/contracts/setup) against the handler.
vt_test(NAME vt_setup_contracts_test
  SOURCES setup_contracts_test.cpp
  LIBS vt_setup_commands vt_setup_folder_picker vt_packaging_installer
  TIMEOUT 300)
target_compile_definitions(vt_setup_contracts_test PRIVATE
  VT_TEST_PACKAGE="$<TARGET_FILE:vt_setup_test_package>"
  VT_SETUP_CONTRACTS="${PROJECT_SOURCE_DIR}/tests/pages/contracts/setup")
add_dependencies(vt_setup_contracts_test vt_setup_test_package)

vt_library(NAME vt_setup_system_services
  SOURCES system_services.cpp
  PUBLIC_LIBS vt_setup_commands
  LIBS vt_setup_packages vt_setup_running_copies)

vt_test(NAME vt_setup_real_install_test
  SOURCES real_install_test.cpp
  LIBS vt_setup_system_services
  TIMEOUT 300)
