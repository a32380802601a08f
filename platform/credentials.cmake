# Generic credentials: the Secret Service through libsecret, and the in-memory fake.
find_package(PkgConfig REQUIRED)
pkg_check_modules(VT_CREDENTIALS_SECRET REQUIRED IMPORTED_TARGET libsecret-1)

vt_library(NAME vt_platform_credentials
  SOURCES credentials_errors.cpp credentials_secret.cpp
  LIBS PkgConfig::VT_CREDENTIALS_SECRET
  PUBLIC_LIBS vt_base)

vt_test(NAME vt_platform_credentials_test
  SOURCES credentials_contract_test.cpp credentials_fake_test.cpp credentials_no_service_test.cpp
  LIBS vt_platform_credentials)

# The same contract against a real Secret Service: gnome-keyring in a private D-Bus session.
# The wrapper fails the run when the secret it hands the tests shows up in their output or in
# any file they wrote.
add_executable(vt_platform_credentials_keyring_test
  credentials_contract_test.cpp credentials_secret_test.cpp)
target_link_libraries(vt_platform_credentials_keyring_test PRIVATE
  vt_options vt_platform_credentials PkgConfig::VT_CREDENTIALS_SECRET GTest::gtest GTest::gtest_main)
foreach(run IN ITEMS contract locked)
  if(run STREQUAL "locked")
    set(filter "SecretServiceLocked.*")
  else()
    set(filter "-SecretServiceLocked.*")
  endif()
  add_test(NAME platform_credentials_real_keyring_${run}
    COMMAND "${PROJECT_SOURCE_DIR}/tests/tools/with-session-bus" --unlocked-keyring
            --secret-env VT_TEST_SECRET -- $<TARGET_FILE:vt_platform_credentials_keyring_test>
            "--gtest_filter=${filter}")
  set_tests_properties(platform_credentials_real_keyring_${run} PROPERTIES
    TIMEOUT 120 LABELS keyring ENVIRONMENT "${VT_TEST_ENVIRONMENT}")
endforeach()
