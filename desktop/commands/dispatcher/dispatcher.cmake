# The page-command dispatcher of the desktop client and the bodies of its commands.
find_package(ICU REQUIRED COMPONENTS uc)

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

vt_library(NAME vt_commands_dispatcher
  SOURCES dispatcher.cpp i18n_info.cpp command_table.cpp page_services.cpp page_commands.cpp text_rules.cpp
          setting_commands.cpp hotkeys.cpp pause_commands.cpp schedule_command.cpp language_commands.cpp
          autostart_command.cpp app_info.cpp open_commands.cpp placeholder_walk.cpp sync_folder_move.cpp
          domain_visibility.cpp engine_seams.cpp file_commands.cpp held_delete_commands.cpp
          "${CMAKE_CURRENT_BINARY_DIR}/eula_texts.cpp"
  PUBLIC_LIBS vt_core_app vt_webshell vt_webshell_shortcuts vt_sync_bandwidth_schedule vt_platform_cloud_files
  LIBS vt_core_update_worker vt_service_accounts_commands vt_service_sign_in vt_service_host vt_core_settings
       vt_core_utf8 vt_core_i18n vt_core_log vt_core_notify vt_core_launch vt_sync_engine vt_sync_mirror vt_upload_prepare
       vt_webshell_autostart vt_webshell_opener vt_webshell_dialogs vt_shell_link_copy vt_upload_exclusions
       vt_sync_tables ICU::uc vt_commands_conflicts)

vt_test(NAME vt_commands_dispatcher_test
  SOURCES dispatcher_test.cpp
  LIBS vt_commands_dispatcher vt_platform_credentials)
target_compile_definitions(vt_commands_dispatcher_test PRIVATE
  VT_PAGE_CONTRACTS="${PROJECT_SOURCE_DIR}/tests/pages/contracts")

vt_test(NAME vt_commands_test
  SOURCES setting_commands_test.cpp page_commands_test.cpp
  LIBS vt_commands_dispatcher vt_core_settings vt_core_i18n vt_core_log vt_core_notify vt_core_launch vt_sync_bandwidth_schedule
       vt_service_host vt_upload_prepare vt_platform_credentials vt_platform_registry vt_webshell_autostart
       vt_webshell_opener vt_webshell_shortcuts)

vt_test(NAME vt_commands_folder_test
  SOURCES sync_folder_move_test.cpp domain_visibility_test.cpp engine_seams_test.cpp
  LIBS vt_commands_dispatcher vt_core_settings vt_core_i18n vt_core_log vt_sync_engine vt_sync_session
       vt_sync_bandwidth_schedule vt_devservice vt_platform_credentials vt_platform_registry vt_platform_cloud_files vt_webshell_autostart
       vt_webshell_opener vt_webshell_shortcuts)

vt_test(NAME vt_commands_file_test
  SOURCES file_commands_test.cpp
  LIBS vt_commands_dispatcher vt_core_settings vt_core_i18n vt_core_log vt_core_launch vt_sync_tables vt_sync_session
       vt_sync_bandwidth_schedule vt_service_api vt_devservice vt_platform_credentials vt_platform_registry
       vt_platform_cloud_files vt_webshell_autostart vt_webshell_opener vt_webshell_shortcuts)

vt_test(NAME vt_commands_contract_test
  SOURCES contract_test.cpp
  LIBS vt_commands_dispatcher vt_core_settings vt_core_accounts vt_core_i18n vt_core_log vt_core_launch vt_platform_credentials
       vt_sync_bandwidth_schedule vt_sync_engine vt_sync_tables vt_sync_session vt_service_api vt_devservice
       vt_platform_registry vt_platform_cloud_files vt_webshell_autostart vt_webshell_opener vt_webshell_shortcuts)
target_compile_definitions(vt_commands_contract_test PRIVATE
  VT_CONTRACTS_DIR="${PROJECT_SOURCE_DIR}/tests/pages/contracts")

vt_test(NAME vt_commands_hotkeys_test
  SOURCES hotkeys_test.cpp
  LIBS vt_commands_dispatcher vt_core_log vt_webshell_shortcuts vt_platform_shell_exec vt_sync_bandwidth_schedule
  LABELS gui
  # A global key combination can be grabbed by one program of a display at a time.
  RESOURCE_LOCK vt_hotkeys)
target_compile_definitions(vt_commands_hotkeys_test PRIVATE
  VT_LSAN_SUPPRESSIONS="${PROJECT_SOURCE_DIR}/cmake/lsan.supp")
