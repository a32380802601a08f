# Vocabulary every module shares: the failure value, results, clocks and sleepers.
# (Source paths in a module file are relative to its folder.)
vt_library(NAME vt_base
  SOURCES clock.cpp stop_signal.cpp
  PUBLIC_LIBS Threads::Threads)

vt_test(NAME vt_base_test
  SOURCES result_test.cpp clock_test.cpp testing/temp_folder_test.cpp
  LIBS vt_base)
