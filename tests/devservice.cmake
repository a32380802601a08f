# Tests of the development service's HTTP API through the project's own client live in
# tests/devservice and describe themselves there.
include("${CMAKE_CURRENT_LIST_DIR}/devservice/devservice.cmake")
