# The settings file: strict reader, fixed-layout writer, atomic replacement, the update lock.
find_package(ICU REQUIRED COMPONENTS uc)

vt_library(NAME vt_core_settings
  SOURCES settings.cpp settings_parse.cpp settings_json_reader.cpp settings_writer.cpp
          settings_file.cpp
  PUBLIC_LIBS vt_base vt_core_accounts vt_platform_known_folders
  LIBS vt_core_i18n vt_core_utf8 ICU::uc)

vt_test(NAME vt_core_settings_test
  SOURCES settings_parse_test.cpp settings_writer_test.cpp settings_test.cpp settings_file_test.cpp
  LIBS vt_core_settings vt_core_accounts)
target_compile_definitions(vt_core_settings_test PRIVATE
  VT_SETTINGS_GOLDEN="${CMAKE_CURRENT_SOURCE_DIR}/settings_test_golden.json")
