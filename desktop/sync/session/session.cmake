# The running account's API base and key, shared by the engine and the API clients.
# Owns SESSION; touches no other engine state.
vt_library(NAME vt_sync_session SOURCES session.cpp)
