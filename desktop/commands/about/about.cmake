# What the settings and about pages show of the program: the settings snapshot with the version
# and how the program runs, the interface language and its dictionary, the licence texts, and
# opening the service's pages, the sync folder and the folder picker.

# The licence texts, compiled in byte for byte from the page set's copies when it has them.
set(_vt_eula_arrays "")
set(_vt_eula_ru "std::nullopt")
set(_vt_eula_en "std::nullopt")
foreach(_vt_lang ru en)
  set(_vt_eula_file "${PROJECT_SOURCE_DIR}/ui/eula/${_vt_lang}.txt")
  set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS "${PROJECT_SOURCE_DIR}/ui")
  if(EXISTS "${_vt_eula_file}")
    set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS "${_vt_eula_file}")
    file(READ "${_vt_eula_file}" _vt_hex HEX)
    string(LENGTH "${_vt_hex}" _vt_hex_length)
    math(EXPR _vt_size "${_vt_hex_length} / 2")
    string(REGEX REPLACE "([0-9a-f][0-9a-f])" "'\\\\x\\1'," _vt_bytes "${_vt_hex}")
    string(APPEND _vt_eula_arrays "constexpr char kEula_${_vt_lang}[] = {${_vt_bytes} 0};\n")
    set(_vt_eula_${_vt_lang} "std::string_view(kEula_${_vt_lang}, ${_vt_size})")
  endif()
endforeach()
set(VT_EULA_ARRAYS "${_vt_eula_arrays}")
set(VT_EULA_RU "${_vt_eula_ru}")
set(VT_EULA_EN "${_vt_eula_en}")
configure_file("${CMAKE_CURRENT_LIST_DIR}/eula_texts.cpp.in" "${CMAKE_CURRENT_BINARY_DIR}/eula_texts.cpp" @ONLY)

vt_library(NAME vt_commands_about
  SOURCES app_info.cpp about_info.cpp open_commands.cpp i18n_info.cpp "${CMAKE_CURRENT_BINARY_DIR}/eula_texts.cpp"
  PUBLIC_LIBS vt_commands_page_services vt_core_app
  LIBS vt_commands_settings vt_core_settings vt_core_utf8 vt_core_launch vt_core_i18n vt_service_host vt_service_transport
       vt_webshell
       vt_webshell_opener vt_webshell_dialogs)

find_package(PkgConfig REQUIRED)
pkg_check_modules(VT_ABOUT_HTTPLIB REQUIRED IMPORTED_TARGET cpp-httplib)
vt_test(NAME vt_commands_about_test
  SOURCES about_info_test.cpp
  LIBS vt_commands_about PkgConfig::VT_ABOUT_HTTPLIB)
