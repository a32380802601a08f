# Pacing of upload bodies against the upload speed limit, and the libcurl form part over it.
find_package(CURL REQUIRED)
find_package(PkgConfig REQUIRED)
pkg_check_modules(VT_UPLOAD_HTTPLIB REQUIRED IMPORTED_TARGET cpp-httplib)

vt_library(NAME vt_upload_throttle
  SOURCES throttled_reader.cpp throttled_part_curl.cpp
  PUBLIC_LIBS vt_base CURL::libcurl)

vt_test(NAME vt_upload_throttle_test
  SOURCES throttled_reader_test.cpp throttled_part_curl_test.cpp
  LIBS vt_upload_throttle PkgConfig::VT_UPLOAD_HTTPLIB)
