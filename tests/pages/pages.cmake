# Page tests: Node's test runner drives Debian's Chromium (playwright-core, installed by
# scripts/setup-deps with npm ci) over the pages of ui/. One CTest test per test file, so that
# ctest runs them side by side and names the one that failed.
find_program(VT_NODE node REQUIRED)
set(vt_pages_dir "${CMAKE_CURRENT_LIST_DIR}")
get_property(vt_main_page GLOBAL PROPERTY VT_UI_MAIN_PAGE)
get_property(vt_ui_i18n_dir GLOBAL PROPERTY VT_UI_I18N_DIR)
file(GLOB vt_page_specs CONFIGURE_DEPENDS "${vt_pages_dir}/specs/*.test.js")
foreach(spec IN LISTS vt_page_specs)
  get_filename_component(spec_name "${spec}" NAME)
  string(REGEX REPLACE "\\.test\\.js$" "" spec_name "${spec_name}")
  add_test(NAME pages.${spec_name}
    COMMAND "${VT_NODE}" --test --test-reporter=spec "${spec}"
    WORKING_DIRECTORY "${vt_pages_dir}")
  set_tests_properties(pages.${spec_name} PROPERTIES
    LABELS pages
    TIMEOUT 600
    ENVIRONMENT "VT_BUILD_SETTINGS=${PROJECT_BINARY_DIR}/build_settings.json;VT_SCREENSHOTS_DIR=${CMAKE_CURRENT_BINARY_DIR}/pages/screenshots;VT_NATIVE_POLICY_TOOL=$<TARGET_FILE:vt_print_page_policy>;VT_MAIN_PAGE=${vt_main_page};VT_I18N_DIR=${vt_ui_i18n_dir}")
endforeach()
