# The dictionary checker: the rules of the files in ui/i18n, the copies the build makes, and an
# entry for every text the native code passes to tr().
vt_library(NAME vt_i18n_rules
  SOURCES i18n_check/dictionary_rules.cpp i18n_check/source_texts.cpp
  PUBLIC_LIBS vt_base)

# The checker compiles the generated copies of the dictionaries itself, so it needs nothing
# of the program above it.
get_property(_vt_i18n_embedded_cpp GLOBAL PROPERTY VT_I18N_EMBEDDED_CPP)
vt_program(NAME vt_i18n_check
  SOURCES i18n_check/check_main.cpp "${_vt_i18n_embedded_cpp}"
  LIBS vt_i18n_rules)
add_dependencies(vt_i18n_check vt_i18n_files)

vt_test(NAME vt_i18n_rules_test
  SOURCES i18n_check/dictionary_rules_test.cpp i18n_check/source_texts_test.cpp
  LIBS vt_i18n_rules)

get_property(_vt_i18n_generated_dir GLOBAL PROPERTY VT_I18N_GENERATED_DIR)

# The native code of the client, whose texts go through the dictionaries.
set(_vt_i18n_native)
foreach(folder base platform webshell desktop)
  list(APPEND _vt_i18n_native --native "${PROJECT_SOURCE_DIR}/${folder}")
endforeach()

# The dictionaries as they are: whichever language files exist must pass every rule, and hold
# every text the native code passes to tr().
add_test(NAME i18n.dictionaries
  COMMAND vt_i18n_check --generated "${_vt_i18n_generated_dir}" ${_vt_i18n_native}
          "${PROJECT_SOURCE_DIR}/ui/i18n")
set_tests_properties(i18n.dictionaries PROPERTIES ENVIRONMENT "${VT_TEST_ENVIRONMENT}")

# All six languages present. Off until every dictionary has landed (VT_I18N_REQUIRE_ALL).
add_test(NAME i18n.all_languages_present
  COMMAND vt_i18n_check --require-all --generated "${_vt_i18n_generated_dir}" ${_vt_i18n_native}
          "${PROJECT_SOURCE_DIR}/ui/i18n")
set_tests_properties(i18n.all_languages_present PROPERTIES
  ENVIRONMENT "${VT_TEST_ENVIRONMENT}" LABELS i18n-complete)
if(NOT VT_I18N_REQUIRE_ALL)
  set_tests_properties(i18n.all_languages_present PROPERTIES DISABLED ON)
endif()
