# The report every benchmark prints through, and the benchmarks themselves.
find_package(nlohmann_json 3 REQUIRED)
find_package(CURL REQUIRED)
vt_library(NAME vt_bench_report
  SOURCES bench_report.cpp
  PUBLIC_LIBS vt_base nlohmann_json::nlohmann_json)

vt_bench(NAME vt_bench_throttle
  SOURCES throttle_bench.cpp
  LIBS vt_bench_report vt_upload_throttle vt_sync_tables vt_devservice CURL::libcurl)
