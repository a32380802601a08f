# Vocabulary every module shares: the failure value, results, clocks and sleepers, the translate
# hook, and the dictionary files' format with the build's address tokens.
# (Source paths in a module file are relative to its folder.)
find_package(nlohmann_json 3 REQUIRED)
vt_library(NAME vt_base
  SOURCES clock.cpp stop_signal.cpp translate.cpp dictionary.cpp build_tokens.cpp semver.cpp
  PUBLIC_LIBS Threads::Threads
  LIBS nlohmann_json::nlohmann_json)

vt_test(NAME vt_base_test
  SOURCES result_test.cpp clock_test.cpp translate_test.cpp build_tokens_test.cpp semver_test.cpp
          testing/temp_folder_test.cpp
  LIBS vt_base)

# Update signatures in minisign's format (libsodium); the client checks them, the development
# service makes them.
find_package(PkgConfig REQUIRED)
pkg_check_modules(VT_SODIUM REQUIRED IMPORTED_TARGET libsodium)
vt_library(NAME vt_base_minisign
  SOURCES minisign.cpp
  PUBLIC_LIBS vt_base
  LIBS PkgConfig::VT_SODIUM)

vt_test(NAME vt_base_minisign_test
  SOURCES minisign_test.cpp
  LIBS vt_base_minisign)
target_compile_definitions(vt_base_minisign_test PRIVATE VT_MINISIGN="/usr/bin/minisign"
  VT_TEST_KEY_DIR="${PROJECT_SOURCE_DIR}/devservice")
