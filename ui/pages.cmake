# The program's own pages, shared by both deliverables (vt_page_set comes from webshell/).
# The dictionaries go in as the build fills them (its addresses in place of their tokens).
get_property(_vt_i18n_dir GLOBAL PROPERTY VT_I18N_GENERATED_DIR)
get_property(_vt_i18n_files GLOBAL PROPERTY VT_I18N_GENERATED_FILES)

# The main page and the send page name service addresses too (the account page, the upload and API hosts, the
# CDN host), in texts that must read exactly as the dictionaries' keys do: its @NAME@ tokens
# take this build's addresses by the rule the dictionaries follow (base/build_tokens.cpp).
# tests/pages fills the page the same way and compares its copy with this one.
function(_vt_address_parts address origin_var host_var)
  string(FIND "${address}" "://" scheme_end)
  set(host_start 0)
  if(NOT scheme_end EQUAL -1)
    math(EXPR host_start "${scheme_end} + 3")
  endif()
  string(SUBSTRING "${address}" 0 ${host_start} scheme)
  string(SUBSTRING "${address}" ${host_start} -1 rest)
  string(FIND "${rest}" "/" slash)
  if(NOT slash EQUAL -1)
    string(SUBSTRING "${rest}" 0 ${slash} rest)
  endif()
  set(${origin_var} "${scheme}${rest}" PARENT_SCOPE)
  set(${host_var} "${rest}" PARENT_SCOPE)
endfunction()
_vt_address_parts("${VT_CDN_BASE}" _vt_cdn_origin _vt_cdn_host)
_vt_address_parts("${VT_API_BASE}" _vt_api_origin _vt_api_host)
set(_vt_page_tokens
  DIRECT_UPLOAD_HOST "${VT_DIRECT_UPLOAD_HOST}"
  API_HOST "${_vt_api_host}"
  ACCOUNT_PAGE "${_vt_cdn_origin}/account/"
  CDN_ORIGIN "${_vt_cdn_origin}"
  CDN_HOST "${_vt_cdn_host}"
  API_BASE "${VT_API_BASE}")
set(_vt_main_page_dir "${PROJECT_BINARY_DIR}/generated/ui/main-page")
set(_vt_token_pages index.html send.html)
set(_vt_filled_pages)
foreach(_vt_page IN LISTS _vt_token_pages)
  file(READ "${PROJECT_SOURCE_DIR}/ui/${_vt_page}" _vt_main_page)
  set(_vt_tokens ${_vt_page_tokens})
  while(_vt_tokens)
    list(POP_FRONT _vt_tokens _vt_name _vt_value)
    foreach(_vt_char "&;&amp;" "<;&lt;" ">;&gt;" "\";&quot;")
      list(GET _vt_char 0 _vt_from)
      list(GET _vt_char 1 _vt_to)
      string(REPLACE "${_vt_from}" "${_vt_to}" _vt_value "${_vt_value}")
    endforeach()
    string(REPLACE "@${_vt_name}@" "${_vt_value}" _vt_main_page "${_vt_main_page}")
  endwhile()
  # Written through a copy so that an unchanged page keeps its time stamp and rebuilds nothing.
  file(WRITE "${_vt_main_page_dir}.${_vt_page}.new" "${_vt_main_page}")
  configure_file("${_vt_main_page_dir}.${_vt_page}.new" "${_vt_main_page_dir}/${_vt_page}" COPYONLY)
  set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS "${PROJECT_SOURCE_DIR}/ui/${_vt_page}")
  list(APPEND _vt_filled_pages "${_vt_main_page_dir}/${_vt_page}")
endforeach()

vt_page_set(NAME vt_ui_pages DIR "${PROJECT_SOURCE_DIR}/ui" SYMBOL ui_pages
  OVERLAY "${_vt_i18n_dir}" "i18n" "${_vt_main_page_dir}" "/"
  OVERLAY_FILES ${_vt_i18n_files} ${_vt_filled_pages} OVERLAY_TARGETS vt_i18n_files)

# The compiled set is checked by tests/ui_pages_test.cpp (test sources must not live in ui/).
set_property(GLOBAL PROPERTY VT_UI_I18N_DIR "${_vt_i18n_dir}")
set_property(GLOBAL PROPERTY VT_UI_MAIN_PAGE "${_vt_main_page_dir}/index.html")
