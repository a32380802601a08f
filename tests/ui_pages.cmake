# The program's page set as the build compiles it.
get_property(_vt_ui_i18n_dir GLOBAL PROPERTY VT_UI_I18N_DIR)
vt_test(NAME vt_ui_pages_test SOURCES ui_pages_test.cpp LIBS vt_ui_pages)
target_compile_definitions(vt_ui_pages_test PRIVATE VT_I18N_GENERATED_DIR="${_vt_ui_i18n_dir}")

# The policy the program serves, for the page harness to compare with its own.
vt_program(NAME vt_print_page_policy SOURCES print_page_policy.cpp LIBS vt_ui_pages)
