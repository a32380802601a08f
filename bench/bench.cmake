# The report every benchmark prints through, and the benchmarks themselves.
find_package(nlohmann_json 3 REQUIRED)
find_package(CURL REQUIRED)
vt_library(NAME vt_bench_report
  SOURCES bench_report.cpp
  PUBLIC_LIBS vt_base nlohmann_json::nlohmann_json)

vt_bench(NAME vt_bench_throttle
  SOURCES throttle_bench.cpp
  LIBS vt_bench_report vt_upload_throttle vt_sync_tables vt_devservice CURL::libcurl)

vt_bench(NAME vt_bench_fuse_front
  SOURCES fuse_front_bench.cpp
  LIBS vt_bench_report vt_platform_cloud_files_fuse)

vt_bench(NAME vt_bench_upload
  SOURCES upload_bench.cpp
  LIBS vt_bench_report vt_upload_resumable vt_upload_single vt_service_host vt_service_api vt_devservice vt_sync_tables
       vt_core_i18n vt_core_log CURL::libcurl)

vt_bench(NAME vt_bench_save_version
  SOURCES save_version_bench.cpp
  LIBS vt_bench_report vt_commands_versions vt_devservice vt_sync_session vt_service_api vt_core_i18n vt_core_log)

# The engine's server-to-folder side over the development service, shared by the sync benches.
vt_library(NAME vt_bench_sync_fixture
  SOURCES sync_bench_fixture.cpp
  PUBLIC_LIBS vt_base vt_devservice vt_platform_cloud_files vt_service_api
  LIBS vt_sync_server_to_folder vt_sync_engine vt_sync_session vt_core_i18n vt_core_log)

vt_bench(NAME vt_bench_listing
  SOURCES listing_bench.cpp
  LIBS vt_bench_report vt_bench_sync_fixture vt_sync_uploads vt_sync_server_to_folder vt_sync_engine vt_sync_tables
       vt_core_log vt_platform_cloud_files_fuse)

vt_bench(NAME vt_bench_delete
  SOURCES delete_bench.cpp
  LIBS vt_bench_report vt_bench_sync_fixture vt_sync_mirror vt_sync_engine vt_sync_tables vt_core_log
       vt_platform_cloud_files_fuse)

vt_bench(NAME vt_bench_hydration
  SOURCES hydration_bench.cpp
  LIBS vt_bench_report vt_bench_sync_fixture vt_sync_server_to_folder vt_sync_engine vt_sync_tables vt_core_log
       CURL::libcurl)

# Start-up of the client to its main window on the screen and its icon in the tray, against a
# bare WebKitGTK window; on an X server, session bus and tray host of its own.
find_package(PkgConfig REQUIRED)
pkg_check_modules(VT_BENCH_X11 REQUIRED IMPORTED_TARGET x11)
pkg_check_modules(VT_BENCH_WEBKIT REQUIRED IMPORTED_TARGET webkit2gtk-4.1 gtk+-3.0)
vt_program(NAME vt_startup_baseline
  SOURCES startup_baseline.cpp
  LIBS PkgConfig::VT_BENCH_WEBKIT)
# Not a benchmark of its own: kept out of the folder scripts/bench runs.
set_target_properties(vt_startup_baseline PROPERTIES RUNTIME_OUTPUT_DIRECTORY "${CMAKE_BINARY_DIR}/bench-helpers")
vt_bench(NAME vt_bench_startup
  SOURCES startup_bench.cpp
  LIBS vt_bench_report vt_bench_x_session vt_e2e_x_screen PkgConfig::VT_BENCH_X11)
add_dependencies(vt_bench_startup vt_startup_baseline vtcdn-desktop vtcdn-setup)
target_compile_definitions(vt_bench_startup PRIVATE
  VT_STARTUP_BASELINE="$<TARGET_FILE:vt_startup_baseline>"
  VT_DESKTOP_PROGRAM="$<TARGET_FILE:vtcdn-desktop>"
  VT_SETUP_PROGRAM="$<TARGET_FILE:vtcdn-setup>")

vt_bench(NAME vt_bench_uninstall_info
  SOURCES uninstall_info_bench.cpp
  LIBS vt_bench_report vt_shell_uninstall)

# A 4K screenshot to its stored PNG against XGetImage and libpng at its fastest, on an X server
# of its own.
find_package(PNG REQUIRED)
vt_bench(NAME vt_bench_screenshot
  SOURCES screenshot_bench.cpp
  LIBS vt_bench_report vt_shell_screenshot vt_platform_screen_capture vt_platform_png PkgConfig::VT_BENCH_X11 PNG::PNG)
set_source_files_properties(screenshot_bench.cpp PROPERTIES SKIP_UNITY_BUILD_INCLUSION ON)

# The whole client idle with a large synced folder against the same client with a few files; on
# an X server and in a session bus of its own, as the start-up benchmark.
# The X server and private session of the benchmarks that measure the whole client on a screen.
vt_library(NAME vt_bench_x_session
  SOURCES x_session.cpp
  PUBLIC_LIBS vt_bench_report)
target_compile_definitions(vt_bench_x_session PRIVATE
  VT_SESSION_TOOL="${PROJECT_SOURCE_DIR}/tests/tools/with-session-bus")

vt_bench(NAME vt_bench_idle
  SOURCES idle_bench.cpp "${PROJECT_SOURCE_DIR}/tests/e2e/seed_keys.cpp"
  LIBS vt_bench_report vt_bench_x_session vt_e2e_desktop_harness vt_core_keystore vt_platform_credentials vt_devservice)
add_dependencies(vt_bench_idle vtcdn-desktop)
set_tests_properties(bench.vt_bench_idle PROPERTIES LABELS "bench;gui")

# The main window's page idle on the overview, shown and hidden: its web processes' processor time
# against a bare WebKitGTK window showing a static page; on an X server and session bus of its own.
vt_bench(NAME vt_bench_idle_page
  SOURCES idle_page_bench.cpp "${PROJECT_SOURCE_DIR}/tests/e2e/seed_keys.cpp"
  LIBS vt_bench_report vt_bench_x_session vt_e2e_desktop_harness vt_core_keystore vt_platform_credentials vt_devservice)
add_dependencies(vt_bench_idle_page vtcdn-desktop vt_startup_baseline)
target_compile_definitions(vt_bench_idle_page PRIVATE
  VT_STARTUP_BASELINE="$<TARGET_FILE:vt_startup_baseline>")
set_tests_properties(bench.vt_bench_idle_page PROPERTIES LABELS "bench;gui")
