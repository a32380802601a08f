# Interface language and translation.
vt_library(NAME vt_core_i18n
  SOURCES i18n.cpp)

vt_test(NAME vt_core_i18n_test
  SOURCES i18n_test.cpp
  LIBS vt_core_i18n)
