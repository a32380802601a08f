# The async runtime: a pool for asynchronous command bodies and a blocking pool.
find_package(Threads REQUIRED)
vt_library(NAME vt_core_runtime
  SOURCES runtime.cpp
  PUBLIC_LIBS vt_base Threads::Threads)

vt_test(NAME vt_core_runtime_test
  SOURCES runtime_test.cpp
  LIBS vt_core_runtime)
