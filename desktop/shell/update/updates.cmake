# The update check and install as the program calls them (no updater service yet).
vt_library(NAME vt_shell_updates
  SOURCES updates.cpp
  PUBLIC_LIBS vt_core_app)
