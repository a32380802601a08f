# The running copies of the client in an install folder.
vt_library(NAME vt_setup_running_copies
  SOURCES running_copies.cpp
  PUBLIC_LIBS vt_base)

vt_test(NAME vt_setup_running_copies_test
  SOURCES running_copies_test.cpp
  LIBS vt_setup_running_copies)
