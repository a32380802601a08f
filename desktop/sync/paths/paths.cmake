# Local paths as the engine's tables compare and show them, and the path sets through which the
# engine and the local change handling recognise the echo of their own changes.
# Owns SYNC_ROOT and the path sets OWN_CHANGES, SELF_CHANGES, QUEUED_DELETES and DELETING, each
# behind its own lock; touches no other engine state.
vt_library(NAME vt_sync_paths
  SOURCES paths.cpp path_sets.cpp
  PUBLIC_LIBS vt_base
  LIBS vt_core_utf8)

vt_test(NAME vt_sync_paths_test
  SOURCES paths_test.cpp path_sets_test.cpp
  LIBS vt_sync_paths)
