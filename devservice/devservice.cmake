# The local development service: library (for in-process tests) and program.
find_package(PkgConfig REQUIRED)
pkg_check_modules(HTTPLIB REQUIRED IMPORTED_TARGET cpp-httplib)
find_package(nlohmann_json 3 REQUIRED)
find_package(OpenSSL REQUIRED)

vt_library(NAME vt_devservice
  SOURCES state.cpp control.cpp router.cpp service.cpp faults.cpp
          routes_account.cpp routes_auth.cpp routes_meta.cpp routes_site.cpp routes_control.cpp
          routes_control_files.cpp routes_sync.cpp routes_upload.cpp routes_changes.cpp routes_trash.cpp
          routes_shares.cpp routes_versions.cpp routes_public.cpp route_helpers.cpp
          json_input.cpp file_serving.cpp multipart_form.cpp link_signing.cpp share_store.cpp
          device_logins.cpp tls.cpp
          names.cpp content_store.cpp store_log.cpp
          file_store.cpp file_store_folders.cpp file_store_trash.cpp file_store_feed.cpp
          quota.cpp upload_sessions.cpp joined_run.cpp sha256.cpp demo_tree.cpp update_releases.cpp
  PUBLIC_LIBS vt_base vt_base_minisign PkgConfig::HTTPLIB nlohmann_json::nlohmann_json OpenSSL::SSL OpenSSL::Crypto)
# Compiled on their own in a unity build: their file-local helpers share names with those of
# upload_sessions.cpp (io_failure), names.cpp (kSystemFolders) and routes_control_files.cpp
# (move_file).
set_source_files_properties(joined_run.cpp file_store_folders.cpp routes_changes.cpp
  PROPERTIES SKIP_UNITY_BUILD_INCLUSION ON)

target_compile_definitions(vt_devservice PRIVATE
  VT_DEVSERVICE_UPDATE_KEY="${CMAKE_CURRENT_LIST_DIR}/update_test_key.sec")

vt_program(NAME vtcdn-devservice SOURCES main.cpp LIBS vt_devservice)

vt_test(NAME vt_devservice_test
  SOURCES service_test.cpp names_test.cpp upload_sessions_test.cpp
  LIBS vt_devservice)
target_compile_definitions(vt_devservice_test PRIVATE
  VT_UPDATE_TEST_KEY_PUB="${CMAKE_CURRENT_LIST_DIR}/update_test_key.pub")
