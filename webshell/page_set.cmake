# The page set: lookup, decoding and the content security policy at run time, the generator
# that compiles a page folder into the program, and vt_page_set() that other modules call.
find_package(PkgConfig REQUIRED)
pkg_check_modules(VT_BROTLI REQUIRED IMPORTED_TARGET libbrotlienc libbrotlidec)
find_package(OpenSSL REQUIRED COMPONENTS Crypto)

vt_library(NAME vt_webshell_pages
  SOURCES page_set.cpp csp.cpp
  LIBS vt_base
  PUBLIC_LIBS vt_base PkgConfig::VT_BROTLI OpenSSL::Crypto)

vt_program(NAME vt_webshell_pagegen
  SOURCES page_set_gen.cpp
  LIBS vt_webshell_pages PkgConfig::VT_BROTLI)

# vt_page_set(NAME target DIR folder SYMBOL name [OVERLAY folder prefix] [OVERLAY_FILES ...]
#             [OVERLAY_TARGETS ...]): a library whose vt::webshell::pages::<name>()
# (header "pages/<name>.h") is the page set built from `folder`, with the files of the overlay
# folder (made by OVERLAY_TARGETS) placed under `prefix` in place of the sources there;
# adding or changing a file rebuilds it.
function(vt_page_set)
  cmake_parse_arguments(ARG "" "NAME;DIR;SYMBOL" "OVERLAY;OVERLAY_FILES;OVERLAY_TARGETS" ${ARGN})
  file(GLOB_RECURSE inputs CONFIGURE_DEPENDS LIST_DIRECTORIES false "${ARG_DIR}/*")
  set(out_dir "${PROJECT_BINARY_DIR}/generated/pages")
  add_custom_command(
    OUTPUT "${out_dir}/${ARG_SYMBOL}.cpp" "${out_dir}/${ARG_SYMBOL}.h"
    COMMAND vt_webshell_pagegen "${ARG_DIR}" "${out_dir}" "${ARG_SYMBOL}" ${ARG_OVERLAY}
    DEPENDS vt_webshell_pagegen ${inputs} ${ARG_OVERLAY_FILES} ${ARG_OVERLAY_TARGETS}
    COMMENT "Compressing the page set ${ARG_SYMBOL}"
    VERBATIM)
  vt_library(NAME ${ARG_NAME}
    SOURCES "${out_dir}/${ARG_SYMBOL}.cpp" "${out_dir}/${ARG_SYMBOL}.h"
    PUBLIC_LIBS vt_webshell_pages)
endfunction()

vt_page_set(NAME vt_webshell_test_pages
  DIR "${CMAKE_CURRENT_SOURCE_DIR}/testdata/pages" SYMBOL webshell_test_pages)

vt_test(NAME vt_webshell_pages_test
  SOURCES page_set_test.cpp
  LIBS vt_webshell_pages vt_webshell_test_pages)
target_compile_definitions(vt_webshell_pages_test PRIVATE
  VT_TEST_PAGES_DIR="${CMAKE_CURRENT_SOURCE_DIR}/testdata/pages")
