# Hidden domains and exclusion patterns of the sync folder.
find_package(ICU REQUIRED COMPONENTS uc)

vt_library(NAME vt_upload_exclusions
  SOURCES exclusions.cpp
  LIBS vt_core_utf8 ICU::uc)

vt_test(NAME vt_upload_exclusions_test
  SOURCES exclusions_test.cpp
  LIBS vt_upload_exclusions)
