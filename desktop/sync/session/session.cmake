# The running account's API base and key, shared by the engine and the API clients.
vt_library(NAME vt_sync_session SOURCES session.cpp)
