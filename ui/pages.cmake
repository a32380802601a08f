# The program's own pages, shared by both deliverables (vt_page_set comes from webshell/).
# The dictionaries go in as the build fills them (its addresses in place of their tokens).
get_property(_vt_i18n_dir GLOBAL PROPERTY VT_I18N_GENERATED_DIR)
get_property(_vt_i18n_files GLOBAL PROPERTY VT_I18N_GENERATED_FILES)
vt_page_set(NAME vt_ui_pages DIR "${PROJECT_SOURCE_DIR}/ui" SYMBOL ui_pages
  OVERLAY "${_vt_i18n_dir}" "i18n" OVERLAY_FILES ${_vt_i18n_files} OVERLAY_TARGETS vt_i18n_files)

# The compiled set is checked by tests/ui_pages_test.cpp (test sources must not live in ui/).
set_property(GLOBAL PROPERTY VT_UI_I18N_DIR "${_vt_i18n_dir}")
