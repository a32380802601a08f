# The file manager's verbs of the program, as far as removing them goes (the uninstall switches
# remove them).
vt_library(NAME vt_shell_verbs
  SOURCES shell_verbs.cpp
  PUBLIC_LIBS vt_platform_registry vt_base)
