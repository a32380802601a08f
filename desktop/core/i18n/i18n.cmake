option(VT_I18N_REQUIRE_ALL "Require all six dictionaries (tests labelled i18n-complete)" ON)

# Interface language and translation. The dictionaries are the files of ui/i18n: at build time
# vt_i18n_embed fills the build's service addresses into them and writes the filled files to
# generated/ui/i18n (the page set carries those) and a C++ source with the same bytes.
vt_program(NAME vt_i18n_embed
  SOURCES i18n_embed_tool.cpp
  LIBS vt_base)

file(GLOB _vt_i18n_present CONFIGURE_DEPENDS "${PROJECT_SOURCE_DIR}/ui/i18n/*.json")
set(_vt_i18n_args)
set(_vt_i18n_sources)
set(_vt_i18n_outputs)
set(VT_I18N_GENERATED_DIR "${PROJECT_BINARY_DIR}/generated/ui/i18n")
# The native side lists the dictionaries in this order.
foreach(lang en uk be kk de es)
  set(_file "${PROJECT_SOURCE_DIR}/ui/i18n/${lang}.json")
  if(_file IN_LIST _vt_i18n_present)
    list(APPEND _vt_i18n_args "${lang}=${_file}")
    list(APPEND _vt_i18n_sources "${_file}")
    list(APPEND _vt_i18n_outputs "${VT_I18N_GENERATED_DIR}/${lang}.json")
  endif()
endforeach()
set(_vt_i18n_cpp "${PROJECT_BINARY_DIR}/generated/desktop/core/i18n_embedded.cpp")
add_custom_command(
  OUTPUT "${_vt_i18n_cpp}" ${_vt_i18n_outputs}
  COMMAND vt_i18n_embed "${_vt_i18n_cpp}" "${VT_I18N_GENERATED_DIR}" ${_vt_i18n_args}
  DEPENDS vt_i18n_embed ${_vt_i18n_sources}
  COMMENT "Embedding the dictionaries"
  VERBATIM)
add_custom_target(vt_i18n_files DEPENDS ${_vt_i18n_outputs} "${_vt_i18n_cpp}")
# For the page set: the filled dictionary files, their folder and the target vt_i18n_files.
set_property(GLOBAL PROPERTY VT_I18N_GENERATED_FILES ${_vt_i18n_outputs})
set_property(GLOBAL PROPERTY VT_I18N_GENERATED_DIR "${VT_I18N_GENERATED_DIR}")
# For the dictionary checker, which compares the compiled-in copies with the files.
set_property(GLOBAL PROPERTY VT_I18N_EMBEDDED_CPP "${_vt_i18n_cpp}")

vt_library(NAME vt_core_i18n
  SOURCES i18n.cpp i18n_system_languages.cpp "${_vt_i18n_cpp}"
  PUBLIC_LIBS vt_base)
add_dependencies(vt_core_i18n vt_i18n_files)

vt_test(NAME vt_core_i18n_test
  SOURCES i18n_test.cpp i18n_system_languages_test.cpp
  LIBS vt_core_i18n)

# The telling rows in every language, through tr(). Off until all six dictionaries have landed.
vt_program(NAME vt_core_i18n_complete_test
  SOURCES i18n_complete_test.cpp
  LIBS vt_core_i18n GTest::gtest GTest::gtest_main)
add_test(NAME i18n.telling_rows COMMAND vt_core_i18n_complete_test)
set_tests_properties(i18n.telling_rows PROPERTIES
  ENVIRONMENT "${VT_TEST_ENVIRONMENT}" LABELS i18n-complete)
if(NOT VT_I18N_REQUIRE_ALL)
  set_tests_properties(i18n.telling_rows PROPERTIES DISABLED ON)
endif()
