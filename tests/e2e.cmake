# The whole-program tests live in tests/e2e and describe themselves there.
include("${CMAKE_CURRENT_LIST_DIR}/e2e/e2e.cmake")
