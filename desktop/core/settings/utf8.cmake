# Repair of text that must be valid UTF-8.
find_package(ICU REQUIRED COMPONENTS uc)

vt_library(NAME vt_core_utf8
  SOURCES utf8.cpp
  LIBS ICU::uc)

vt_test(NAME vt_core_utf8_test
  SOURCES utf8_test.cpp
  LIBS vt_core_utf8)
