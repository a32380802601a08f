# The page tests live in tests/pages and describe themselves there.
include("${CMAKE_CURRENT_LIST_DIR}/pages/pages.cmake")
