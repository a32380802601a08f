# The accounts view of the settings and the process-wide active account id.
find_package(ICU REQUIRED COMPONENTS uc)

vt_library(NAME vt_core_accounts
  SOURCES accounts.cpp
  PUBLIC_LIBS vt_platform_known_folders
  LIBS ICU::uc vt_core_utf8)

vt_test(NAME vt_core_accounts_test
  SOURCES accounts_test.cpp
  LIBS vt_core_accounts)
