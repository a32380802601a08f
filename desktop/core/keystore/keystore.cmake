# The key store of accounts' keys and its cache.
find_package(ICU REQUIRED COMPONENTS uc)

vt_library(NAME vt_core_keystore
  SOURCES keystore.cpp
  LIBS vt_core_i18n ICU::uc
  PUBLIC_LIBS vt_base vt_platform_credentials)

vt_test(NAME vt_core_keystore_test
  SOURCES keystore_test.cpp
  LIBS vt_core_keystore vt_core_i18n)

# The key store against a real Secret Service (see platform/credentials.cmake).
add_executable(vt_core_keystore_keyring_test keystore_keyring_test.cpp)
target_link_libraries(vt_core_keystore_keyring_test PRIVATE
  vt_options vt_core_keystore GTest::gtest GTest::gtest_main)
add_test(NAME core_keystore_real_keyring
  COMMAND "${PROJECT_SOURCE_DIR}/tests/tools/with-session-bus" --unlocked-keyring
          --secret-env VT_TEST_SECRET -- $<TARGET_FILE:vt_core_keystore_keyring_test>)
set_tests_properties(core_keystore_real_keyring PROPERTIES
  TIMEOUT 120 LABELS keyring ENVIRONMENT "${VT_TEST_ENVIRONMENT}")
