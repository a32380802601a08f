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
  LIBS vt_bench_report vt_upload_resumable vt_service_host vt_service_api vt_devservice vt_sync_tables vt_core_i18n
       vt_core_log CURL::libcurl)

# The engine's server-to-folder side over the development service, shared by the sync benches.
vt_library(NAME vt_bench_sync_fixture
  SOURCES sync_bench_fixture.cpp
  PUBLIC_LIBS vt_base vt_devservice vt_platform_cloud_files vt_service_api
  LIBS vt_sync_server_to_folder vt_sync_engine vt_sync_session vt_core_i18n vt_core_log)

vt_bench(NAME vt_bench_listing
  SOURCES listing_bench.cpp
  LIBS vt_bench_report vt_bench_sync_fixture vt_sync_uploads vt_sync_server_to_folder vt_sync_engine vt_sync_tables
       vt_core_log)

vt_bench(NAME vt_bench_hydration
  SOURCES hydration_bench.cpp
  LIBS vt_bench_report vt_bench_sync_fixture vt_sync_server_to_folder vt_sync_engine vt_sync_tables vt_core_log)
