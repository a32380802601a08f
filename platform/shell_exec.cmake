# Starting programs with an argument vector (never a shell string).
vt_library(NAME vt_platform_shell_exec
  SOURCES shell_exec.cpp child_process.cpp
  PUBLIC_LIBS vt_base vt_base)

vt_test(NAME vt_platform_shell_exec_test
  SOURCES shell_exec_test.cpp child_process_test.cpp
  LIBS vt_platform_shell_exec)
